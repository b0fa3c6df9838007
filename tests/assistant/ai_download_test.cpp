// The assistant's downloader against a fake file host: resume by range and
// what a wrong answer to it does, mirror fallback, HTML pages, cut-offs,
// stalls, schemes, and the percents of its notes.
#include "core/assistant/ai_download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/assistant/ai_note.h"
#include "fakes/download_host.h"
#include "fakes/fake_app.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using fake::Serve;
using Mode = fake::Serve::Mode;

const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();

constexpr uint64_t kMiB = 1048576;
constexpr const char* kHost = "/host/Qwen2.5-3B-Instruct-GGUF/resolve/main/model.gguf";
constexpr const char* kMirror = "/mirror/Qwen2.5-3B-Instruct-GGUF/resolve/main/model.gguf";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

class AiDownloadTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  fake::DownloadHost host;
  fake::FakeApp app;
  std::shared_ptr<const std::string> body = fake::gguf_body(3 * kMiB);
  std::string dest = folders.root + "/ai/" + kModelFileName;
  std::string part = dest + ".part";
  AiConfig config;

  void SetUp() override {
    ASSERT_TRUE(host.running());
    config.stall_timeout_s = 1;
  }

  DownloadJob job(std::vector<std::string> paths) {
    DownloadJob j{&app, {}, dest, "Модель", 2 * kMiB, 28, 52};
    for (const auto& p : paths)
      j.sources.push_back(p.find("://") == std::string::npos ? host.root() + p : p);
    return j;
  }

  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& [event, payload] : app.events_copy())
      if (event == "dirudoz:ai")
        out.push_back(payload["note"].get<std::string>());
    return out;
  }
};

// A ".part" of 1 MiB and each answer a host may give to its range request.
TEST_F(AiDownloadTest, AResumedPartIsAppendedOnlyWhereTheAnswerContinuesIt) {
  struct Case {
    const char* name;
    Mode mode;
    uint64_t part_size;
    const char* range; // the first request's Range
    size_t requests;
  } cases[] = {
      {"206 from the part's end", Mode::normal, kMiB, "bytes=1048576-", 1},
      {"200 ignoring the range", Mode::ignore_range, kMiB, "bytes=1048576-", 1},
      {"206 from another byte", Mode::wrong_start, kMiB, "bytes=1048576-", 2},
      {"416 to a complete part", Mode::normal, 3 * kMiB, "bytes=3145728-", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folders.root + "/ai");
    fs::create_directories(folders.root + "/ai");
    write_all(part, std::string_view(*body).substr(0, k.part_size));
    const std::string path = std::string("/") + std::to_string(&k - cases) + kHost;
    host.route(path, body, {Serve::of(k.mode)});
    const size_t before = host.requests().size();

    Status s = ai_model_download(job({path}), config);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(read_all(dest) == *body);
    EXPECT_FALSE(fs::exists(part));
    auto reqs = host.requests();
    ASSERT_EQ(reqs.size() - before, k.requests);
    EXPECT_EQ(reqs[before].range, k.range);
    EXPECT_EQ(reqs[before].accept,
              "application/octet-stream,application/octet-stream;q=0.9,*/*;q=0.8");
    EXPECT_TRUE(reqs[before].user_agent.find("Chrome/122.0.0.0") != std::string::npos);
    if (k.requests == 2) {
      EXPECT_EQ(reqs[before + 1].range, ""); // started over
    }
  }
  EXPECT_EQ(notes().front(), "Модель: докачиваю с 1 МБ");
}

TEST_F(AiDownloadTest, AnHtmlPageIsRefusedAndTheMirrorTried) {
  host.route(kHost, body, {Serve::of(Mode::html_type)});
  host.route(kMirror, body);
  Status s = ai_model_download(job({kHost, kMirror}), config);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(read_all(dest) == *body);
  auto told = notes();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), "Пробую другое зеркало…");
  EXPECT_EQ(std::count(told.begin(), told.end(), told.front()), 1);

  // Both failing: the mirror's failure is the one told.
  fs::remove(dest);
  host.route(kMirror, body, {Serve::of(Mode::status, 404)});
  s = ai_model_download(job({kHost, kMirror}), config);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Сервер модели ответил 404 Not Found");

  // A page without a Content-Type is known by its first bytes; its part goes.
  auto page = std::make_shared<const std::string>("  <!DOCTYPE HTML><html>" + std::string(3 * kMiB, 'x'));
  Serve typeless;
  typeless.typeless = true;
  host.route("/page", page, {typeless});
  s = ai_model_download(job({"/page"}), config);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Сервер модели отдал страницу, а не файл");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(dest));
}

// A break-off, a stall and a stream that ends short each leave the part for
// the next source, which resumes it by range.
TEST_F(AiDownloadTest, ABrokenStreamIsResumedFromTheNextSource) {
  // Off any multiple of the downloader's reads and writes: what it still
  // holds when the stream breaks must reach the part too.
  const uint64_t sent = kMiB + 300001;
  struct Case {
    const char* name;
    Serve first;
    const char* error_start;
  } cases[] = {
      {"cut off", Serve::of(Mode::cut, 0, sent), "Обрыв загрузки модели: "},
      {"stalled", Serve::of(Mode::stall, 0, sent), "Обрыв загрузки модели: "},
      {"short close", Serve::of(Mode::short_close, 0, sent), "Файл модели не докачался (1 из 2 МБ)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(folders.root + "/ai");
    const std::string a = "/a-" + std::to_string(&k - cases), b = "/b-" + std::to_string(&k - cases);
    // Asked again, the first source fails before a byte: the part stays as it was.
    host.route(a, body, {k.first, Serve::of(Mode::status, 500)});
    host.route(b, body);

    Status alone = ai_model_download(job({a}), config);
    ASSERT_FALSE(alone);
    EXPECT_TRUE(alone.error().starts_with(k.error_start)) << alone.error();
    ASSERT_EQ(fs::file_size(part), sent);
    EXPECT_TRUE(read_all(part) == body->substr(0, sent));

    Status s = ai_model_download(job({a, b}), config);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(read_all(dest) == *body);
    EXPECT_EQ(host.requests().back().path, b);
    EXPECT_EQ(host.requests().back().range, "bytes=" + std::to_string(sent) + "-");
  }
}

// A host that takes the request and never answers holds the start no longer
// than the stall time; the next source is tried.
TEST_F(AiDownloadTest, AHostThatNeverAnswersGivesWayToTheNext) {
  host.route("/silent", body, {Serve::of(Mode::silent)});
  host.route(kMirror, body);
  Status alone = ai_model_download(job({"/silent"}), config);
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().starts_with("Сервер модели не ответил: ")) << alone.error();
  Status s = ai_model_download(job({"/silent", kMirror}), config);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(read_all(dest) == *body);
}

// Only http and https, also where a redirect leads; https never steps down.
TEST_F(AiDownloadTest, OnlyWebAddressesAreFetchedAlsoAfterRedirects) {
  host.route(kMirror, body);
  host.route("/to-file", body, {Serve::redirect_to("file:///etc/passwd", 302)});
  host.route("/to-ftp", body, {Serve::redirect_to("ftp://127.0.0.1/x", 301)});
  for (const char* source : {"ftp://127.0.0.1/model.gguf", "file:///etc/passwd", "/to-file", "/to-ftp"}) {
    Status s = ai_model_download(job({source}), config);
    ASSERT_FALSE(s) << source;
    EXPECT_TRUE(s.error().starts_with("Сервер модели не ответил: ")) << s.error();
  }
  // A chain of plain-http hops is followed.
  host.route("/hop2", body, {Serve::redirect_to(host.root() + kMirror, 307)});
  host.route("/hop1", body, {Serve::redirect_to("/hop2", 302)});
  Status s = ai_model_download(job({"/hop1"}), config);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(read_all(dest) == *body);
}

TEST_F(AiDownloadTest, ABodyOfUnknownLengthShowsMegabytesAtAFixedPercent) {
  Serve drip = Serve::of(Mode::no_length);
  drip.drip = std::chrono::milliseconds(15);
  host.route(kHost, body, {drip});
  Status s = ai_model_download(job({kHost}), config);
  ASSERT_TRUE(s) << s.error();
  bool seen = false;
  for (const auto& [event, payload] : app.events_copy()) {
    const std::string note = payload["note"];
    ASSERT_TRUE(note.starts_with("Модель ") && note.ends_with(" МБ") &&
                note.find(" из ") == std::string::npos)
        << note;
    EXPECT_EQ(payload["pct"].dump(), "46.2");
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST(AiNoteTest, PercentsTravelAsTheShortestFloatDecimal) {
  struct Case {
    float pct;
    const char* json;
  } cases[] = {
      {ai_progress_pct(28, 52, 0.35), "46.2"},
      {92, "92.0"},
      {28, "28.0"},
      {ai_progress_pct(4, 18, 0.5), "13.0"},
      {std::nanf(""), "null"},
      {INFINITY, "null"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(ai_note_json({"x", k.pct}).dump(), std::string(R"({"note":"x","pct":)") + k.json + "}");
  EXPECT_EQ(mib_text(1'000'000'000), "954");
  EXPECT_EQ(mib_text(1'600'000'000) + " из " + mib_text(1'700'000'000), "1526 из 1621");
}

} // namespace
} // namespace brenvo
