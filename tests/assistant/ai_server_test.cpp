// The model server switched on and off against a fake file host and the
// fake engine (fake-model_server packed as "llama-server.exe"): the order
// of the builds and notes, the arguments, server.log, and a stop that ends
// only the servers of the assistant's own engine folders.
#include "core/assistant/ai_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "assistant/engine_zip.h"
#include "core/app/dispatch.h"
#include "core/app/runtime.h"
#include "core/assistant/ai_download.h"
#include "core/assistant/ai_engine.h"
#include "core/services/release_verify.h"
#include "fakes/download_host.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using fake::Serve;
using Mode = fake::Serve::Mode;

const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
const std::string kFakeEngine = std::string(BRENVO_BIN_DIR) + "/fake-model_server";
constexpr uint64_t kMiB = 1048576;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool listening(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

// The start's pauses end on the event they stand for, so a loaded machine
// cannot run the probes out before a slow server listens: a pause between
// probes ends once the port listens or the server's process is gone, the
// pause after a kill once the port is free. The bound only a hang reaches.
class EventClock : public runtime::Clock {
public:
  EventClock(uint16_t port, std::chrono::milliseconds kill_wait) : port_(port), kill_wait_(kill_wait) {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override {
    const bool after_kill = d == kill_wait_;
    const auto done = [&] {
      if (after_kill)
        return !listening(port_);
      // Called by the start that holds the slot, so its child stays put.
      auto& child = ai_server_slot().child;
      return !child || child->exited() || listening(port_);
    };
    const auto deadline = std::chrono::steady_clock::now() + fake::kHang;
    while (!hung_ && !done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        hung_ = true;
        ADD_FAILURE() << (after_kill ? "the port stayed taken" : "the server neither listened nor ended");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

private:
  const uint16_t port_;
  const std::chrono::milliseconds kill_wait_;
  bool hung_ = false;
};

uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Notes as "pct note", the download progress left out.
std::vector<std::string> fixed_notes(fake::FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : app.events_copy()) {
    const std::string note = payload["note"];
    bool progress = false;
    for (std::string label : {"Модель", "Движок"})
      if (note.starts_with(label + ":") ||
          (note.starts_with(label + " ") && note.size() > label.size() + 1 &&
           std::isdigit(static_cast<unsigned char>(note[label.size() + 1]))))
        progress = true;
    if (progress)
      continue;
    out.push_back(payload["pct"].dump() + " " + note);
  }
  // The fifth probe of a quick start may or may not come.
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i] == "92.0 Модель готова" && out[i - 1] == "86.0 Запускаю модель…")
      out.erase(out.begin() + static_cast<long>(--i));
  return out;
}

class AiServerTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  fake::DownloadHost host;
  fake::FakeApp app;
  AiConfig config;
  std::vector<std::unique_ptr<fake::Subprocess>> strays;

  void SetUp() override {
    ASSERT_TRUE(register_core_commands());
    ASSERT_TRUE(host.running());
    ASSERT_TRUE(fs::exists(kFakeEngine));
    config.port = free_port();
    config.probe_count = 8;
    config.probe_interval = std::chrono::milliseconds(25);
    config.kill_wait = std::chrono::milliseconds(50);
    config.model_min_size = 2 * kMiB;
    config.engine_min_size = 1;
    config.stall_timeout_s = 5;
    runtime::set_clock(std::make_shared<EventClock>(config.port, config.kill_wait));
    config.model_sources = {host.root() + "/model.gguf"};
    config.engine_vulkan_url = host.root() + "/vulkan.zip";
    config.engine_cpu_url = host.root() + "/cpu.zip";
    host.route("/model.gguf", fake::gguf_body(3 * kMiB));
  }
  void TearDown() override {
    ai_stop(config);
    runtime::set_clock(nullptr);
    for (auto& s : strays)
      s->kill_now();
  }

  // An engine archive served at path whose server runs in mode.
  void serve_engine(const std::string& build, const std::string& mode, Serve serve = {}) {
    const std::string zip = folders.root + "/" + build + "-" + std::to_string(host.requests().size()) + ".zip";
    fake::write_zip(zip, {{"llama-b10442/bin/llama-server.exe", read_all(kFakeEngine), 0100755},
                          {"llama-b10442/bin/fake-mode", mode}});
    (build == "vulkan" ? config.engine_vulkan_sha256 : config.engine_cpu_sha256) = *file_sha256(zip);
    host.route("/" + build + ".zip", std::make_shared<const std::string>(read_all(zip)), {serve});
  }
  void place_model() {
    fs::create_directories(ai_dir());
    std::ofstream(model_path(), std::ios::binary) << *fake::gguf_body(2 * kMiB);
  }
  // The fake engine run by the test from `program`, on `port`.
  fake::Subprocess& run_engine(const std::string& program, uint16_t port) {
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file(kFakeEngine, program, fs::copy_options::overwrite_existing);
    strays.push_back(std::make_unique<fake::Subprocess>(
        std::vector<std::string>{program, "--host", "127.0.0.1", "--port", std::to_string(port)},
        std::map<std::string, std::string>{}, false));
    AiConfig probe = config;
    probe.port = port;
    const auto deadline = std::chrono::steady_clock::now() + fake::kHang;
    while (!ai_server_healthy(probe) && std::chrono::steady_clock::now() < deadline)
      usleep(2000);
    EXPECT_TRUE(ai_server_healthy(probe));
    return *strays.back();
  }
  std::string server_log() { return read_all(ai_dir() + "/server.log"); }
};

TEST(AiServerArgsTest, ThreadsAreHeldBetweenFourAndTenAndArgumentsKeepTheirOrder) {
  std::pair<unsigned, int> cases[] = {{0, 6}, {1, 4}, {2, 4}, {4, 4}, {8, 8}, {10, 10}, {16, 10}};
  for (auto [logical, threads] : cases)
    EXPECT_EQ(server_threads(logical), threads) << logical;
  EXPECT_EQ(server_args("/m.gguf", 18765, 99, 8, true),
            (std::vector<std::string>{"-m", "/m.gguf", "--host", "127.0.0.1", "--port", "18765", "-c",
                                      "4096", "-ngl", "99", "-t", "8", "-b", "512", "-ub", "512",
                                      "--no-webui"}));
  EXPECT_EQ(server_args("/m.gguf", 1, 0, 4, false).size(), 16u);
}

// From an empty folder: the model, the Vulkan build that cannot start (two
// starts), then the CPU build, with the notes in their order.
TEST_F(AiServerTest, FromNothingTheVulkanBuildFailsAndTheCpuBuildRuns) {
  serve_engine("vulkan", "exit-now");
  serve_engine("cpu", "ok");
  set_ai_config(config);
  auto a = fake::invoke_and_wait(app, "dirudoz_ai_start", shell::json::object());
  set_ai_config(std::nullopt);
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(fixed_notes(app), (std::vector<std::string>{
                                  "6.0 Готовлю новую модель…",
                                  "28.0 Скачиваю модель (~2 ГБ, один раз)…",
                                  "4.0 Скачиваю движок модели…",
                                  "24.0 Распаковываю движок…",
                                  "84.0 Запускаю модель на видеокарте…",
                                  "86.0 Запускаю модель…",
                                  "88.0 Повторный запуск модели…",
                                  "86.0 Запускаю модель…",
                                  "4.0 Скачиваю движок модели…",
                                  "24.0 Распаковываю движок…",
                                  "88.0 Запускаю модель…",
                                  "92.0 Модель готова",
                                  "100.0 Модель включена",
                              }));
  EXPECT_TRUE(ai_server_healthy(config));
  const std::string log = server_log();
  const std::string cpu_bin = engine_folder("cpu") + "/llama-b10442/bin";
  EXPECT_NE(log.find("argv: -m " + model_path() + " --host 127.0.0.1 --port " +
                     std::to_string(config.port) + " -c 4096 -ngl 0 -t "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("-b 512 -ub 512 --no-webui\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cwd: " + cpu_bin + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("fake model server: starting"), std::string::npos) << log;
  // The probe is a request of the assistant's client like the downloads.
  EXPECT_NE(log.find("health: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                     "(KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36\n"),
            std::string::npos)
      << log;

  ASSERT_TRUE(ai_server_slot().child);
  const int pid = ai_server_slot().child->pid();
  auto stop = fake::invoke_and_wait(app, "dirudoz_ai_stop");
  EXPECT_EQ(stop.text, "null");
  EXPECT_FALSE(ai_server_healthy(config));
  EXPECT_NE(::kill(pid, 0), 0); // gone and collected
  EXPECT_FALSE(ai_server_slot().child);
}

TEST_F(AiServerTest, AReadyModelAndAnAnsweringServerStartNothing) {
  place_model();
  run_engine(folders.root + "/elsewhere/llama-server.exe", config.port);
  ASSERT_TRUE(ai_start(app, config));
  EXPECT_EQ(fixed_notes(app), std::vector<std::string>{"100.0 Модель включена"});
  EXPECT_TRUE(host.requests().empty());
  EXPECT_FALSE(fs::exists(ai_dir() + "/server.log"));
}

TEST_F(AiServerTest, OnlyTheCpuBuildsFailureEndsTheStart) {
  struct Case {
    const char* name;
    bool vulkan_served; // else 404
    std::string cpu_mode;
    bool cpu_served;
    bool other_engine; // a server program under bin/b10442
    std::string error; // empty: it runs
    std::vector<std::string> tail; // the last fixed notes
  } cases[] = {
      {"vulkan fails, cpu 404", true, "ok", false, false, "Сервер модели ответил 404 Not Found",
       {"86.0 Запускаю модель…", "4.0 Скачиваю движок модели…"}},
      {"no vulkan, engine from elsewhere", false, "ok", false, true, "",
       {"88.0 Запускаю модель…", "92.0 Модель готова", "100.0 Модель включена"}},
      {"cpu build without --no-webui", false, "reject-no-webui", true, false, "",
       {"88.0 Запускаю модель…", "86.0 Запускаю модель…", "90.0 Повторный запуск модели…",
        "92.0 Модель готова",
        "100.0 Модель включена"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ai_stop(config);
    fs::remove_all(ai_dir());
    place_model();
    app.events.clear();
    serve_engine("vulkan", "exit-now", k.vulkan_served ? Serve{} : Serve::of(Mode::status, 404));
    serve_engine("cpu", k.cpu_mode, k.cpu_served ? Serve{} : Serve::of(Mode::status, 404));
    if (k.other_engine) {
      fs::create_directories(ai_dir() + "/bin/b10442/x");
      fs::copy_file(kFakeEngine, ai_dir() + "/bin/b10442/x/llama-server.exe");
    }
    Status s = ai_start(app, config);
    auto notes = fixed_notes(app);
    ASSERT_GE(notes.size(), k.tail.size());
    EXPECT_EQ(std::vector<std::string>(notes.end() - static_cast<long>(k.tail.size()), notes.end()), k.tail);
    if (!k.error.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), k.error);
      continue;
    }
    ASSERT_TRUE(s) << s.error();
    const std::string log = server_log();
    EXPECT_NE(log.find(" -ngl 0 "), std::string::npos) << log;
    // Emptied at each start: only the last start's lines.
    EXPECT_EQ(log.find("argv:"), log.rfind("argv:")) << log;
    EXPECT_EQ(log.find("--no-webui") == std::string::npos, k.cpu_mode == "reject-no-webui") << log;
  }
}

// A server of an earlier run is ended by the stop; the same program name
// running from anywhere else is not the assistant's and stays.
TEST_F(AiServerTest, StopEndsOnlyServersOfTheEngineFolders) {
  ai_stop(config); // nothing runs, nothing answers
  auto& twin = run_engine(folders.root + "/other/llama-server.exe", free_port());
  auto& orphan = run_engine(engine_folder("cpu") + "/bin/llama-server.exe", config.port);
  ai_stop(config);
  EXPECT_TRUE(orphan.wait(fake::kHangMs).has_value());
  EXPECT_FALSE(ai_server_healthy(config));
  EXPECT_TRUE(twin.running());
}

} // namespace
} // namespace brenvo
