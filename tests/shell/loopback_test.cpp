#include "shell/loopback/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/text.h"
#include "fakes/subprocess.h"
#include "platform/single_instance.h"
#include "shell/bridge.h"
#include "shell/loopback/dialogs.h"
#include "shell/loopback/internal.h"
#include "shell/loopback/wire.h"

extern char** environ;

namespace brenvo_test {
const shell::AssetTable& fixture_assets();
} // namespace brenvo_test

namespace {

using shell::json;

// ---- brenvo-ctl as a child process -------------------------------------------------

struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

class Ctl {
public:
  explicit Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), BRENVO_BIN_DIR "/brenvo-ctl");
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Ctl() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      finish();
    }
  }

  // Reads stderr until it ends with `line`; false when the child ended first.
  bool wait_for_stderr(const std::string& line) {
    char buf[256];
    while (err_text_.find(line + "\n") == std::string::npos) {
      ssize_t n = read(err_, buf, sizeof buf);
      if (n <= 0)
        return false;
      err_text_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  Finished finish() {
    Finished f;
    std::string out_text;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
      for (auto& p : fds) {
        if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        char buf[4096];
        ssize_t n = read(p.fd, buf, sizeof buf);
        if (n > 0) {
          (p.fd == out_ ? out_text : err_text_).append(buf, static_cast<size_t>(n));
        } else {
          close(p.fd);
          p.fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
      f.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    f.out = out_text;
    f.err = err_text_;
    return f;
  }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string err_text_;
};

// ---- One HTTP exchange over a plain socket ---------------------------------------

struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

// A connected socket to 127.0.0.1:port; -1 when refused.
int connect_local(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool read_exact(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, out, n);
    if (got <= 0)
      return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

HttpReply http_exchange(unsigned short port, const std::string& request) {
  HttpReply r;
  int fd = connect_local(port);
  if (fd < 0)
    return r;
  (void)!write(fd, request.data(), request.size());
  std::string text;
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t want = 0;
  while (true) {
    if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
      r.head = text.substr(0, head_end + 2);
      auto cl = r.head.find("Content-Length: ");
      want = cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 16));
    }
    if (head_end != std::string::npos && text.size() >= head_end + 4 + want)
      break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (head_end != std::string::npos)
    r.body = text.substr(head_end + 4, want);
  if (text.compare(0, 9, "HTTP/1.1 ") == 0)
    r.status = std::stoi(text.substr(9, 3));
  return r;
}

std::string head_field(const std::string& head, const std::string& name) {
  auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos)
    return {};
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

// ---- A tiny assembly and the host running it ----------------------------------------

// What the assembly saw, for the test to check or to act on.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::thread::id main_thread;
  std::optional<shell::Reply> parked;
  shell::PageGone parked_gone; // of the parked call's page
  std::vector<std::string> tray_presses;
  bool tray_on_main = false;
  std::vector<std::string> close_requests;
  std::shared_ptr<shell::Window> held;
  std::vector<std::thread> workers;
  std::vector<std::vector<std::string>> second_starts;
  bool second_on_main = false;
  int big_answers = 0;
  std::vector<std::pair<shell::Reply, size_t>> big_parked;

  // False when the bound, long enough for a slow loaded machine, ran out.
  template <class Pred> bool wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, fake::kHang, pred);
  }
  ~Recorder() {
    for (auto& t : workers)
      t.join();
  }
};

struct HostSetup {
  bool tray = true;
  bool second_instance = false;
  std::string setup_error;
  std::function<std::optional<shell::Asset>(const std::string&)> assets;
  const shell::AssetTable* asset_table = nullptr;
  std::string identifier = "test.loopback";
};

bool on_main(Recorder& rec) {
  std::lock_guard<std::mutex> lock(rec.mu);
  return std::this_thread::get_id() == rec.main_thread;
}

bool handle_command(Recorder& rec, shell::App& app, shell::Call& call) {
  const json& args = call.payload.value;
  if (call.name == "echo") {
    call.reply.resolve(
        json{{"args", args}, {"label", call.window_label}, {"on_main", on_main(rec)}}.dump());
  } else if (call.name == "bytes") {
    call.reply.resolve(
        json{{"is_bytes", call.payload.is_bytes}, {"hex", brenvo::hex_lower(call.payload.bytes)}}
            .dump());
  } else if (call.name == "park") {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.parked = call.reply;
    rec.parked_gone = call.gone;
    rec.cv.notify_all();
  } else if (call.name == "big") {
    call.reply.resolve(json(std::string(args.at("n").get<size_t>(), 'x')).dump());
    std::lock_guard<std::mutex> lock(rec.mu);
    ++rec.big_answers;
    rec.cv.notify_all();
  } else if (call.name == "big_later") {
    // Answered by the test, once it has every call.
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.big_parked.emplace_back(call.reply, args.at("n").get<size_t>());
    rec.cv.notify_all();
  } else if (call.name == "drop") {
    // Handled, never answered.
  } else if (call.name == "emit") {
    app.emit(args.at("event").get<std::string>(), args.at("payload"));
    call.reply.resolve("null");
  } else if (call.name == "emit_record") {
    // A record as the core builds one: members in declared order, not byte order.
    nlohmann::ordered_json step = {{"id", "gta"}, {"state", "ok"}, {"note", "n"}};
    app.emit("progress", nlohmann::ordered_json{{"stage", "s"},
                                               {"pct", 5},
                                             {"indeterminate", true},
                                             {"steps", {step}},
                                             {"free", args}});
    call.reply.resolve("null");
  } else if (call.name == "window") {
    auto w = app.get_window(args.at("label").get<std::string>());
    if (!w)
      return call.reply.reject_text("no such window"), true;
    const std::string op = args.at("op");
    if (op == "focused" || op == "visible") {
      auto q = op == "focused" ? w->is_focused() : w->is_visible();
      if (q)
        call.reply.resolve(*q ? "true" : "false");
      else
        call.reply.reject_text(q.error());
      return true;
    }
    brenvo::Status st = op == "show"         ? w->show()
                        : op == "center"     ? w->center()
                        : op == "destroy"    ? w->destroy()
                        : op == "hide"       ? w->hide()
                        : op == "set_focus"  ? w->set_focus()
                        : op == "minimize"   ? w->minimize()
                        : op == "unminimize" ? w->unminimize()
                        : op == "maximize"   ? w->maximize()
                        : op == "unmaximize" ? w->unmaximize()
                                             : w->set_always_on_top(op == "top_on");
    if (st)
      call.reply.resolve("true");
    else
      call.reply.reject_text(st.error());
  } else if (call.name == "create") {
    shell::WindowConfig cfg;
    cfg.label = args.at("label");
    cfg.visible = false;
    auto w = app.create_window(cfg);
    if (w)
      call.reply.resolve("true");
    else
      call.reply.reject_text(w.error());
  } else if (call.name == "hold") {
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.held = app.get_window(args.at("label").get<std::string>());
    call.reply.resolve("null");
  } else if (call.name == "pick") {
    // Dialogs block, so they run on a worker, as the core runs them.
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.workers.emplace_back([&app, reply = call.reply]() mutable {
      shell::DialogOptions opts;
      opts.title = "Pick";
      auto got = app.dialogs().pick_folder(opts);
      reply.resolve(got ? json(*got).dump() : "null");
    });
  } else {
    return false;
  }
  return true;
}

class TestHost {
public:
  TestHost(Recorder& rec, HostSetup setup = {}) : rec_(rec) {
    shell::LoopbackOptions opts;
    opts.print_listening = false;
    opts.assets = setup.assets;
    opts.asset_table = setup.asset_table;
    opts.on_listening = [this](const std::string& url) {
      std::lock_guard<std::mutex> lock(mu_);
      url_ = url;
    };
    shell::Assembly a;
    a.command = [&rec](shell::App& app, shell::Call& call) {
      return handle_command(rec, app, call);
    };
    a.window_event = [&rec](shell::App&, shell::Window& w, shell::WindowEvent& e) {
      if (e.kind != shell::WindowEvent::Kind::CloseRequested)
        return;
      {
        std::lock_guard<std::mutex> lock(rec.mu);
        rec.close_requests.push_back(w.label());
      }
      if (w.label() == "main") {
        e.prevent_close();
        (void)w.hide();
      }
    };
    if (setup.second_instance) {
      a.second_instance = [&rec](shell::App&, const std::vector<std::string>& args,
                                 const std::string&) {
        std::lock_guard<std::mutex> lock(rec.mu);
        rec.second_on_main = std::this_thread::get_id() == rec.main_thread;
        rec.second_starts.push_back(args);
        rec.cv.notify_all();
      };
    }
    a.setup = [this, &rec, setup](shell::App& app) -> brenvo::Status {
      if (!setup.setup_error.empty())
        return brenvo::err(setup.setup_error);
      if (setup.tray) {
        shell::TraySpec tray;
        tray.tooltip = "Test tray";
        tray.items = {{"show", "Show"}, {"quit", "Quit"}};
        tray.on_menu = [&rec](shell::App& app, const std::string& id) {
          {
            std::lock_guard<std::mutex> lock(rec.mu);
            rec.tray_presses.push_back(id);
            rec.tray_on_main = std::this_thread::get_id() == rec.main_thread;
          }
          if (id == "quit")
            app.exit(3);
        };
        if (auto st = app.create_tray(tray); !st)
          return st;
      }
      std::lock_guard<std::mutex> lock(mu_);
      app_ = &app;
      cv_.notify_all();
      return {};
    };
    shell::AppContext ctx;
    ctx.product_name = "Brenvo";
    ctx.version = "9.9.9";
    ctx.identifier = setup.identifier;
    shell::WindowConfig main;
    main.label = "main";
    main.title = "Main";
    shell::WindowConfig overlay;
    overlay.label = "overlay";
    overlay.title = "Overlay";
    overlay.visible = false;
    overlay.always_on_top = true;
    overlay.url = "overlay.html";
    overlay.width = 300;
    overlay.height = 200;
    overlay.min_width = 120;
    overlay.min_height = 80;
    overlay.center = false;
    overlay.decorations = true;
    overlay.transparent = false;
    overlay.shadow = false;
    overlay.skip_taskbar = true;
    overlay.resizable = false;
    overlay.init_script = "window.__overlay=1;";
    ctx.windows = {main, overlay};
    ctx.csp = "default-src 'self'";
    for (const char* name : {"listen", "unlisten"})
      ctx.grants.push_back({"event", name, {"main", "overlay"}, true});

    thread_ = std::thread([this, a = std::move(a), ctx = std::move(ctx), opts]() mutable {
      {
        std::lock_guard<std::mutex> lock(rec_.mu);
        rec_.main_thread = std::this_thread::get_id();
      }
      auto backend = shell::make_loopback_backend(opts);
      auto result = backend->run(std::move(a), std::move(ctx), {"loopback-test"});
      std::lock_guard<std::mutex> lock(mu_);
      result_ = std::move(result);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return app_ || result_; });
  }

  ~TestHost() {
    // A host the test left running: only the thread has to end, its exit
    // code no longer answers anything.
    if (thread_.joinable())
      (void)stop(0);
  }

  bool running() {
    std::lock_guard<std::mutex> lock(mu_);
    return app_ && !result_;
  }
  // Only while the host runs: the App dies when run returns.
  brenvo::Result<int> stop(int code) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (app_)
        app_->exit(code);
    }
    return wait();
  }
  brenvo::Result<int> wait() {
    thread_.join();
    std::lock_guard<std::mutex> lock(mu_);
    return *result_;
  }

  std::string url() {
    std::lock_guard<std::mutex> lock(mu_);
    return url_;
  }
  unsigned short port() {
    std::string u = url();
    return static_cast<unsigned short>(std::stoi(u.substr(u.rfind(':') + 1)));
  }
  std::string token() {
    return query_value("token");
  }
  std::string control() { return query_value("control"); }
  std::string query_value(const std::string& key) {
    std::string u = url();
    auto at = u.find("&" + key + "=");
    if (at == std::string::npos)
      at = u.find("?" + key + "=");
    if (at == std::string::npos)
      return "";
    at += key.size() + 2;
    return u.substr(at, u.find('&', at) - at);
  }

  Finished ctl(std::vector<std::string> args) { return spawn(std::move(args))->finish(); }
  std::unique_ptr<Ctl> spawn(std::vector<std::string> args) {
    args.insert(args.begin(), {"--url", url()});
    return std::make_unique<Ctl>(std::move(args));
  }

private:
  Recorder& rec_;
  std::mutex mu_;
  std::condition_variable cv_;
  shell::App* app_ = nullptr;
  std::string url_;
  std::optional<brenvo::Result<int>> result_;
  std::thread thread_;
};

std::string ws_upgrade(const std::string& target, const std::string& extra) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         extra + "\r\n";
}

std::string http_get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
}

// A WebSocket opened by hand (brenvo-ctl could not even print what some tests
// send): the socket after the host's 101, -1 when refused.
int ws_open(unsigned short port, const std::string& target, const std::string& extra = "") {
  int fd = connect_local(port);
  if (fd < 0)
    return -1;
  std::string up = ws_upgrade(target, extra);
  char c = 0;
  bool ok = write(fd, up.data(), up.size()) == static_cast<ssize_t>(up.size());
  std::string got;
  for (; ok && got.find("\r\n\r\n") == std::string::npos; got += c)
    ok = read_exact(fd, &c, 1);
  if (!ok || got.compare(0, 12, "HTTP/1.1 101") != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ws_send(int fd, const std::string& text) {
  // A masked text frame with a zero mask, so the payload goes as it is.
  std::string frame = "\x81";
  // The shortest length form: the host refuses any other.
  const int width = text.size() < 126 ? 0 : text.size() < 65536 ? 2 : 8;
  frame += static_cast<char>(0x80 | (width == 0 ? text.size() : width == 2 ? 126 : 127));
  for (int shift = 8 * width - 8; shift >= 0; shift -= 8)
    frame += static_cast<char>((text.size() >> shift) & 0xff);
  frame += std::string(4, '\0') + text;
  for (size_t sent = 0; sent < frame.size();) {
    ssize_t n = write(fd, frame.data() + sent, frame.size() - sent);
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The host's next text message, its fragments joined and pings passed over;
// nullopt once it closed or sent anything else.
std::optional<std::string> ws_read(int fd) {
  std::string text;
  for (bool first = true;;) {
    unsigned char head[2];
    if (!read_exact(fd, reinterpret_cast<char*>(head), 2))
      return std::nullopt;
    const int opcode = head[0] & 0x0f;
    uint64_t len = head[1] & 0x7f;
    int extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (extra)
      len = 0;
    for (int i = 0; i < extra; ++i) {
      char b;
      if (!read_exact(fd, &b, 1))
        return std::nullopt;
      len = (len << 8) | static_cast<unsigned char>(b);
    }
    std::string payload(len, '\0');
    if (!read_exact(fd, payload.data(), len))
      return std::nullopt;
    if (opcode == 9 || opcode == 10)
      continue;
    if (opcode != (first ? 1 : 0))
      return std::nullopt;
    text += payload;
    first = false;
    if (head[0] & 0x80)
      return text;
  }
}

// One text message and the host's first frame back, "" when it closed.
std::string ws_exchange_at(unsigned short port, const std::string& target,
                           const std::string& extra, const std::string& text) {
  int fd = ws_open(port, target, extra);
  if (fd < 0)
    return "";
  std::optional<std::string> answer;
  if (ws_send(fd, text))
    answer = ws_read(fd);
  close(fd);
  return answer.value_or("");
}

std::string ws_exchange(unsigned short port, const std::string& token, const std::string& text) {
  return ws_exchange_at(port, "/ws?token=" + token, "", text);
}

// ---- Commands ----------------------------------------------------------------------

TEST(LoopbackTest, CommandsReachTheHandlerAndAnswerThePage) {
  Recorder rec;
  TestHost host(rec);
  ASSERT_TRUE(host.running());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {{"invoke", "echo", R"({"a":[1,"x"],"b":null})"},
       0,
       R"({"args":{"a":[1,"x"],"b":null},"label":"main","on_main":true})"},
      // No JSON: {}; the caller is the connection's window, never the message.
      {{"--label", "overlay", "invoke", "echo"},
       0,
       R"({"args":{},"label":"overlay","on_main":true})"},
      {{"invoke", "nope"}, 1, R"("Command nope not found")"},
      // Bytes that no JSON string could carry arrive unchanged, as bytes.
      {{"invoke", "--bytes", "a\xff\x01z", "bytes"}, 0, R"({"hex":"61ff017a","is_bytes":true})"},
      {{"invoke", "--bytes", "", "bytes"}, 0, R"({"hex":"","is_bytes":true})"},
      {{"invoke", "drop"}, 1, R"("command drop gave no answer")"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    Finished f = host.ctl(args);
    EXPECT_EQ(f.code, c.code) << args.back() << " " << f.err;
    EXPECT_EQ(f.out, c.out + "\n") << args.back();
  }
}

TEST(LoopbackTest, DeeplyNestedMessagesAreRefusedAndTheHostStaysUp) {
  Recorder rec;
  TestHost host(rec);
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string refused =
      R"({"id":null,"ok":false,"error":"a message nests deeper than 128 levels"})";
  struct Case {
    std::string message;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"cmd":"invoke","name":"echo","args":)" + nested(150000) + "}", refused},
      {R"({"cmd":"invoke","name":"echo","id":)" + nested(60000) + "}", refused},
      // The bound counts the message object itself.
      {R"({"id":1,"cmd":"invoke","name":"echo","args":)" + nested(127) + "}",
       R"({"id":1,"ok":true,"value":{"args":)" + nested(127) +
           R"(,"label":"main","on_main":true}})"},
      {R"({"cmd":"invoke","name":"echo","args":)" + nested(128) + "}", refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws_exchange(host.port(), host.token(), c.message), c.answer)
        << c.message.substr(0, 60);
  EXPECT_EQ(host.ctl({"invoke", "echo"}).code, 0);
}

// A message refused whole still answers under its id whenever the id itself
// can be read, wherever it stands; a caller waits for nothing else.
TEST(LoopbackTest, RefusedMessagesKeepTheirId) {
  Recorder rec;
  TestHost host(rec);
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string deep = R"(,"ok":false,"error":"a message nests deeper than 128 levels"})";
  const std::string broken = R"(,"ok":false,"error":"a message is one JSON object"})";
  struct Case {
    std::string message;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"id":3,"cmd":"invoke","name":"echo","args":{"n":1e400}})", R"({"id":3)" + broken},
      {R"({"cmd":"invoke","args":{"n":-1e400,"s":"}"},"name":"echo","id":"x7"})",
       R"({"id":"x7")" + broken},
      {R"({"id":4,"cmd":"invoke","name":"echo","args":)" + nested(200) + "}", R"({"id":4)" + deep},
      {R"({"cmd":"invoke","args":)" + nested(200) + R"(, "id" : {"n":[1,2]}})",
       R"({"id":{"n":[1,2]})" + deep},
      // Of a repeated id the last counts, as when the message parses.
      {R"({"id":1,"id":2,"cmd":"invoke","args":{"n":1e400}})", R"({"id":2)" + broken},
      // An id that cannot be read itself, or no object at all: null.
      {R"({"id":1e400,"cmd":"invoke","name":"echo"})", R"({"id":null)" + broken},
      {R"([{"id":5}])", R"({"id":null)" + broken},
      {R"({"id":6 "cmd":"invoke"})", R"({"id":6)" + broken},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ws_exchange(host.port(), host.token(), c.message), c.answer) << c.message.substr(0, 60);
  EXPECT_EQ(host.ctl({"invoke", "echo"}).code, 0);
}

// Answers of every length form of a frame (7, 16 and 64 bits, each at its
// edges) arrive whole and unchanged; the texts are seeded random.
TEST(LoopbackTest, AnswersOfEveryFrameLengthArriveUnchanged) {
  Recorder rec;
  TestHost host(rec);
  int fd = ws_open(host.port(), "/ws?token=" + host.token());
  ASSERT_GE(fd, 0);
  std::mt19937 rng(16);
  const std::string head = R"({"id":1,"ok":true,"value":{"args":{"s":")";
  const std::string tail = R"("},"label":"main","on_main":true}})";
  for (std::size_t length : {125u, 126u, 127u, 65535u, 65536u, 70000u}) {
    std::string text(length - head.size() - tail.size(), 'a');
    const std::string_view plain = "0123456789 abcdefghijklmnopqrstuvwxyz"
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.";
    for (char& c : text)
      c = plain[rng() % plain.size()]; // nothing JSON escapes
    ASSERT_TRUE(ws_send(fd, R"({"id":1,"cmd":"invoke","name":"echo","args":{"s":")" + text +
                                R"("}})"));
    auto answer = ws_read(fd);
    ASSERT_TRUE(answer) << length;
    EXPECT_EQ(answer->size(), length);
    EXPECT_EQ(*answer, head + text + tail) << length;
  }
  close(fd);
}

TEST(LoopbackTest, AnswerGivenLaterFromAnotherThreadArrives) {
  Recorder rec;
  TestHost host(rec);
  auto waiting = host.spawn({"invoke", "park"});
  rec.wait([&] { return rec.parked.has_value(); });
  std::thread([&] {
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_TRUE(rec.parked->resolve(R"({"late":true})"));
  }).join();
  Finished f = waiting->finish();
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "{\"late\":true}\n");
}

// An answer goes out from the thread that gives it: a network thread busy with
// something else (here a page that takes long to produce) does not hold it up.
TEST(LoopbackTest, AnswersDoNotWaitForTheNetworkThread) {
  Recorder rec;
  std::mutex mu;
  std::condition_variable cv;
  bool serving = false, answer_read = false, waited_for_answer = false;
  HostSetup setup;
  setup.assets = [&](const std::string&) -> std::optional<shell::Asset> {
    std::unique_lock<std::mutex> lock(mu);
    serving = true;
    cv.notify_all();
    // A generous bound, so a host that holds the answer back fails instead of hanging.
    waited_for_answer = cv.wait_for(lock, fake::kHang, [&] { return answer_read; });
    return shell::Asset{"<p>slow</p>", "text/html", {}};
  };
  TestHost host(rec, setup);
  int fd = ws_open(host.port(), "/ws?token=" + host.token());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(ws_send(fd, R"({"id":4,"cmd":"invoke","name":"park"})"));
  rec.wait([&] { return rec.parked.has_value(); });
  std::thread page([&] { http_exchange(host.port(), http_get("/t/" + host.token() + "/slow")); });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return serving; });
  }
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_TRUE(rec.parked->resolve(R"({"late":true})"));
  }
  auto answer = ws_read(fd);
  {
    std::lock_guard<std::mutex> lock(mu);
    answer_read = true;
    cv.notify_all();
  }
  page.join();
  close(fd);
  EXPECT_EQ(answer, R"({"id":4,"ok":true,"value":{"late":true}})");
  EXPECT_TRUE(waited_for_answer);
}

// A call tells whether its connection is still there, so work queued for a
// page that went away can be dropped; one connection's end leaves another's
// calls live.
TEST(LoopbackTest, CallsKnowWhenTheirConnectionIsGone) {
  Recorder rec;
  TestHost host(rec);
  shell::PageGone gone[2];
  int fds[2];
  for (int i = 0; i < 2; ++i) {
    fds[i] = ws_open(host.port(), "/ws?token=" + host.token());
    ASSERT_GE(fds[i], 0);
    ASSERT_TRUE(ws_send(fds[i], R"({"id":1,"cmd":"invoke","name":"park"})"));
    ASSERT_TRUE(rec.wait([&] { return rec.parked.has_value(); }));
    std::lock_guard<std::mutex> lock(rec.mu);
    gone[i] = rec.parked_gone;
    rec.parked.reset();
  }
  ASSERT_TRUE(gone[0] && gone[1]);
  EXPECT_FALSE(gone[0]->load());
  close(fds[0]);
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  while (!gone[0]->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gone[0]->load()) << "the closed connection's call still looks live";
  EXPECT_FALSE(gone[1]->load());
  close(fds[1]);
}

TEST(LoopbackTest, EventsGoOnlyToSubscribedConnections) {
  Recorder rec;
  TestHost host(rec);
  auto alpha = host.spawn({"listen", "alpha", "--count", "1"});
  auto beta = host.spawn({"listen", "beta", "--count", "1"});
  auto both = host.spawn({"listen", "alpha", "beta", "--count", "2"});
  ASSERT_TRUE(alpha->wait_for_stderr("subscribed"));
  ASSERT_TRUE(beta->wait_for_stderr("subscribed"));
  ASSERT_TRUE(both->wait_for_stderr("subscribed"));
  // Unheard events first: a listener that got one would print it before its own.
  const std::vector<std::pair<std::string, int>> emits = {{"gamma", 0}, {"beta", 2}, {"alpha", 1}};
  for (const auto& [event, n] : emits) {
    auto f = host.ctl({"invoke", "emit", json{{"event", event}, {"payload", {{"n", n}}}}.dump()});
    ASSERT_EQ(f.code, 0) << f.out << f.err;
  }
  EXPECT_EQ(alpha->finish().out, "{\"event\":\"alpha\",\"payload\":{\"n\":1}}\n");
  EXPECT_EQ(beta->finish().out, "{\"event\":\"beta\",\"payload\":{\"n\":2}}\n");
  Finished f = both->finish();
  EXPECT_EQ(f.code, 0);
  EXPECT_EQ(f.out, "{\"event\":\"beta\",\"payload\":{\"n\":2}}\n"
                   "{\"event\":\"alpha\",\"payload\":{\"n\":1}}\n");
}

TEST(LoopbackTest, EventPayloadsKeepTheirMemberOrderOnTheWire) {
  Recorder rec;
  TestHost host(rec);
  auto listener = host.spawn({"listen", "progress", "--count", "1"});
  ASSERT_TRUE(listener->wait_for_stderr("subscribed"));
  auto f = host.ctl({"invoke", "emit_record", R"({"b":1,"a":2})"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  // Free-form objects (the page's arguments) stay in byte order.
  EXPECT_EQ(listener->finish().out,
            R"({"event":"progress","payload":{"stage":"s","pct":5,"indeterminate":true,)"
            R"("steps":[{"id":"gta","state":"ok","note":"n"}],"free":{"a":2,"b":1}}})"
            "\n");
}

// ---- Tray, windows, close requests ----------------------------------------------

TEST(LoopbackTest, TrayPressRunsTheMenuHandlerOnTheMainThread) {
  Recorder rec;
  TestHost host(rec);
  Finished f = host.ctl({"tray", "show"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "null\n");
  f = host.ctl({"tray", "nope"});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.out, "\"no tray item nope\"\n");
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_EQ(rec.tray_presses, std::vector<std::string>{"show"});
  EXPECT_TRUE(rec.tray_on_main);
}

TEST(LoopbackTest, WindowsVerbReportsWindowsAndTray) {
  Recorder rec;
  TestHost host(rec);
  Finished f = host.ctl({"windows"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(
      f.out,
      R"({"windows":[)"
      R"({"label":"main","title":"Main","visible":true,"minimized":false,"maximized":false,"focused":true,"alwaysOnTop":false,)"
      R"("centered":true,"url":"index.html","width":1400,"height":800,"minWidth":0,"minHeight":0,"decorated":false,)"
      R"("transparent":true,"shadow":true,"skipTaskbar":false,"resizable":true,"initScript":""},)"
      R"({"label":"overlay","title":"Overlay","visible":false,"minimized":false,"maximized":false,"focused":false,"alwaysOnTop":true,)"
      R"("centered":false,"url":"overlay.html","width":300,"height":200,"minWidth":120,"minHeight":80,"decorated":true,)"
      R"("transparent":false,"shadow":false,"skipTaskbar":true,"resizable":false,"initScript":"window.__overlay=1;"}],)"
      R"("tray":{"tooltip":"Test tray","items":[{"id":"show","text":"Show"},{"id":"quit","text":"Quit"}]}})"
      "\n");

  Recorder bare_rec;
  HostSetup bare;
  bare.tray = false;
  TestHost bare_host(bare_rec, bare);
  f = bare_host.ctl({"windows"});
  EXPECT_NE(f.out.find(R"("tray":null})"), std::string::npos) << f.out;
  f = bare_host.ctl({"tray", "show"});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.out, "\"no tray was created\"\n");
}

TEST(LoopbackTest, WindowOperationsChangeTheReportedState) {
  Recorder rec;
  TestHost host(rec);
  struct Step {
    const char* label;
    const char* op;
    // Expected afterwards: main's and overlay's fields as
    // "visible,minimized,maximized,focused,top".
    const char* main;
    const char* overlay;
  };
  const Step steps[] = {
      {"overlay", "show", "10010", "10001"},    {"overlay", "set_focus", "10000", "10011"},
      {"main", "minimize", "11000", "10011"},   {"main", "maximize", "11100", "10011"},
      {"main", "unminimize", "10100", "10011"}, {"main", "set_focus", "10110", "10001"},
      {"main", "unmaximize", "10010", "10001"}, {"overlay", "top_off", "10010", "10000"},
      {"overlay", "hide", "10010", "00000"},
  };
  auto flags = [](const json& w) {
    std::string s;
    for (const char* k : {"visible", "minimized", "maximized", "focused", "alwaysOnTop"})
      s += w.at(k).get<bool>() ? '1' : '0';
    return s;
  };
  for (const auto& s : steps) {
    Finished f = host.ctl({"invoke", "window", json{{"label", s.label}, {"op", s.op}}.dump()});
    ASSERT_EQ(f.code, 0) << s.op << f.out;
    json got = json::parse(host.ctl({"windows"}).out);
    EXPECT_EQ(flags(got["windows"][0]), s.main) << s.label << " " << s.op;
    EXPECT_EQ(flags(got["windows"][1]), s.overlay) << s.label << " " << s.op;
  }
  auto query = [&](const char* label, const char* op) {
    return host.ctl({"invoke", "window", json{{"label", label}, {"op", op}}.dump()}).out;
  };
  EXPECT_EQ(query("main", "focused"), "true\n");
  EXPECT_EQ(query("overlay", "focused"), "false\n");
  EXPECT_EQ(json::parse(host.ctl({"windows"}).out)["windows"][1]["centered"], false);
  ASSERT_EQ(query("overlay", "center"), "true\n");
  EXPECT_EQ(json::parse(host.ctl({"windows"}).out)["windows"][1]["centered"], true);

  EXPECT_EQ(host.ctl({"invoke", "create", R"({"label":"extra"})"}).code, 0);
  Finished dup = host.ctl({"invoke", "create", R"({"label":"extra"})"});
  EXPECT_EQ(dup.code, 1);
  EXPECT_EQ(dup.out, "\"a window with label extra already exists\"\n");
  EXPECT_EQ(json::parse(host.ctl({"windows"}).out)["windows"].size(), 3u);

  // Destroyed: gone from the list when the call returns, and the label is free again.
  ASSERT_EQ(host.ctl({"invoke", "hold", R"({"label":"extra"})"}).code, 0);
  EXPECT_EQ(query("extra", "destroy"), "true\n");
  EXPECT_EQ(json::parse(host.ctl({"windows"}).out)["windows"].size(), 2u);
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_FALSE(rec.held->destroy());
    EXPECT_FALSE(rec.held->is_focused());
  }
  EXPECT_EQ(host.ctl({"invoke", "create", R"({"label":"extra"})"}).code, 0);
}

TEST(LoopbackTest, CloseRequestGoesThroughTheWindowEventHandler) {
  Recorder rec;
  TestHost host(rec);
  ASSERT_EQ(host.ctl({"invoke", "hold", R"({"label":"overlay"})"}).code, 0);

  // Prevented: the handler hid the window instead.
  Finished f = host.ctl({"close", "main"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "{\"prevented\":true}\n");
  // Not prevented: the window is gone, and so are calls through its old handle.
  f = host.ctl({"close", "overlay"});
  EXPECT_EQ(f.out, "{\"prevented\":false}\n");
  json got = json::parse(host.ctl({"windows"}).out);
  ASSERT_EQ(got["windows"].size(), 1u);
  EXPECT_EQ(got["windows"][0]["label"], "main");
  EXPECT_EQ(got["windows"][0]["visible"], false);
  f = host.ctl({"close", "overlay"});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.out, "\"no window overlay\"\n");

  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_EQ(rec.close_requests, (std::vector<std::string>{"main", "overlay"}));
  ASSERT_TRUE(rec.held);
  auto st = rec.held->show();
  EXPECT_FALSE(st);
  EXPECT_EQ(st.error(), "window overlay is destroyed");
  EXPECT_FALSE(rec.held->is_visible());
}

// ---- Dialogs -------------------------------------------------------------------------

TEST(LoopbackTest, DialogsAreAnsweredOverTheSocket) {
  Recorder rec;
  TestHost host(rec);
  // Answers given before the dialog opens wait for it, in order.
  Finished f = host.ctl({"dialog", "/tmp/first"});
  EXPECT_EQ(f.out, "{\"waiting\":false}\n");
  EXPECT_EQ(host.ctl({"dialog", "--cancel"}).code, 0);
  EXPECT_EQ(host.ctl({"invoke", "pick"}).out, "\"/tmp/first\"\n");
  EXPECT_EQ(host.ctl({"invoke", "pick"}).out, "null\n");

  // A dialog already open: the answer releases its blocked worker.
  auto picking = host.spawn({"invoke", "pick"});
  f = host.ctl({"dialog", "/tmp/later"});
  EXPECT_EQ(f.code, 0);
  Finished picked = picking->finish();
  EXPECT_EQ(picked.code, 0) << picked.err;
  EXPECT_EQ(picked.out, "\"/tmp/later\"\n");
}

// Which dialog is answered, and the shutdown releasing the ones still open.
TEST(LoopbackDialogsTest, AnswersTheOldestOpenDialogAndCloseReleasesTheRest) {
  shell::loopback::LoopbackDialogs dialogs;
  auto wait_open = [&](size_t n) {
    while (dialogs.waiting() != n)
      std::this_thread::yield();
  };
  std::optional<std::string> first, second, third = "unset";
  shell::DialogOptions folder_opts, save_opts;
  folder_opts.title = "Folder";
  save_opts.title = "Save";
  std::thread a([&] { first = dialogs.pick_folder(folder_opts); });
  wait_open(1);
  std::thread b([&] { second = dialogs.save_file(save_opts); });
  wait_open(2);
  EXPECT_EQ(shell::wire::dump(dialogs.answer("/picked")),
            R"({"waiting":true,"kind":"pick_folder","title":"Folder"})");
  a.join();
  EXPECT_EQ(first, "/picked");
  dialogs.close();
  b.join();
  EXPECT_EQ(second, std::nullopt);
  // Closed for good: no one waits for an answer that cannot come.
  third = dialogs.open_file({});
  EXPECT_EQ(third, std::nullopt);
}

// Nobody sees a dialog of this host and the page only waits: the host says
// on stderr what waits and how to answer it; an answer given early waits for
// no one, so nothing is said.
TEST(LoopbackDialogsTest, AnOpenDialogSaysHowToAnswerIt) {
  shell::loopback::LoopbackDialogs dialogs;
  testing::internal::CaptureStderr();
  (void)dialogs.answer("/early");
  EXPECT_EQ(dialogs.open_file({}), "/early");
  std::optional<std::string> picked;
  shell::DialogOptions opts;
  opts.title = "Папка для снимков";
  std::thread a([&] { picked = dialogs.pick_folder(opts); });
  while (dialogs.waiting() != 1)
    std::this_thread::yield();
  const std::string said = testing::internal::GetCapturedStderr();
  (void)dialogs.answer("/picked");
  a.join();
  EXPECT_EQ(picked, "/picked");
  EXPECT_EQ(said, "диалог pick_folder «Папка для снимков» ждёт ответа: "
                  "brenvo-ctl dialog ПУТЬ или brenvo-ctl dialog --cancel\n");
}

// ---- Security: token, page path, origin ------------------------------------------

TEST(LoopbackTest, RequestsNeedTheTokenAndOurOrigin) {
  Recorder rec;
  TestHost host(rec);
  const std::string port = std::to_string(host.port());
  const std::string token = host.token();
  const std::string wrong(token.size(), '0');
  // A cookie is sent to every port of 127.0.0.1: it admits nothing.
  const std::string cookie = "Cookie: brenvo_token_" + port + "=" + token + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"token", http_get("/?token=" + token), 200},
      {"page path", http_get("/t/" + token + "/"), 200},
      {"no token", http_get("/"), 403},
      {"wrong token", http_get("/?token=" + wrong), 403},
      {"wrong page path", http_get("/t/" + wrong + "/"), 403},
      {"page path without its slash", http_get("/t/" + token), 403},
      {"page path, token in a later segment", http_get("/t/x/" + token + "/"), 403},
      {"cookie", http_get("/", cookie), 403},
      {"own origin", http_get("/?token=" + token, "Origin: http://localhost:" + port + "\r\n"),
       200},
      {"foreign origin", http_get("/?token=" + token, "Origin: http://evil.example\r\n"), 403},
      {"other port", http_get("/?token=" + token, "Origin: http://127.0.0.1:1\r\n"), 403},
      {"other port, page path", http_get("/t/" + token + "/", "Origin: http://127.0.0.1:1\r\n"),
       403},
      {"ws", ws_upgrade("/ws?token=" + token, ""), 101},
      {"ws cookie", ws_upgrade("/ws?label=main", cookie), 403},
      {"ws own origin",
       ws_upgrade("/ws?token=" + token, "Origin: http://127.0.0.1:" + port + "\r\n"), 101},
      {"ws wrong token", ws_upgrade("/ws?token=nope", ""), 403},
      {"ws foreign origin", ws_upgrade("/ws?token=" + token, "Origin: http://evil.example\r\n"),
       403},
  };
  for (const auto& c : cases) {
    HttpReply r = http_exchange(host.port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Nothing the browser would hand to another port, ever.
    EXPECT_EQ(r.head.find("Set-Cookie"), std::string::npos) << c.what << r.head;
    EXPECT_EQ(r.head.find(token), std::string::npos) << c.what << r.head;
  }

  // brenvo-ctl reports a refusal as a connection failure.
  std::string url = host.url();
  url.replace(url.find("token=") + 6, std::string::npos, "wrong");
  Finished f = Ctl({"--url", url, "windows"}).finish();
  EXPECT_EQ(f.code, 2);
  EXPECT_NE(f.err.find("HTTP 403"), std::string::npos) << f.err;
}

// The head decides: a request without the token is answered and its
// connection closed before it has sent its body, so bodies cost nothing
// until the token is shown.
TEST(LoopbackTest, BodiesWithoutTheTokenAreNeverRead) {
  Recorder rec;
  TestHost host(rec);
  const std::string port = std::to_string(host.port());
  const std::string body_head = "Content-Length: 1048576\r\nContent-Type: text/plain\r\n";
  const std::pair<const char*, std::string> heads[] = {
      {"no token", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + body_head + "\r\n"},
      {"wrong token", "PUT /?token=nope HTTP/1.1\r\nHost: 127.0.0.1\r\n" + body_head + "\r\n"},
      {"cookie", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: brenvo_token_" + port + "=" +
                     host.token() + "\r\n" + body_head + "\r\n"},
      {"chunked", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& [what, head] : heads) {
    // Only the head is sent: an answer at all means the body was not awaited.
    HttpReply r = http_exchange(host.port(), head);
    EXPECT_EQ(r.status, 403) << what;
    EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << what << r.head;
  }
  // With the token the body is read as before, then the method refused.
  HttpReply r = http_exchange(
      host.port(), "POST /?token=" + host.token() +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(r.status, 405);
}

// A body past the bound is refused with 413 before the connection closes:
// at once when the head announces it, at the chunk that passes it otherwise.
// Without the token the head is refused first, whatever it announces.
TEST(LoopbackTest, BodiesPastTheBoundAreRefusedWith413) {
  Recorder rec;
  TestHost host(rec);
  const std::string with = "POST /?token=" + host.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string without = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string bound = std::to_string(1 << 20), past = std::to_string((1 << 20) + 1);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"announced past the bound", with + "Content-Length: " + past + "\r\n\r\n", 413},
      {"announced far past it", with + "Content-Length: 99999999999\r\n\r\n", 413},
      {"a chunk past the bound", with + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", 413},
      {"without the token", without + "Content-Length: " + past + "\r\n\r\n", 403},
      {"at the bound", with + "Connection: close\r\nContent-Length: " + bound + "\r\n\r\n" +
                           std::string(1 << 20, 'b'),
       405},
  };
  for (const auto& c : cases) {
    HttpReply r = http_exchange(host.port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 413) {
      EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << c.what << r.head;
    }
  }
  EXPECT_EQ(host.ctl({"invoke", "echo"}).code, 0);
}

// A connection that shows no token in a whole head is closed after
// kTokenDeadline, far sooner than an idle page that has shown it.
TEST(LoopbackTest, ConnectionsWithoutTheTokenAreClosedSoon) {
  Recorder rec;
  TestHost host(rec);
  const std::string token = host.token();
  // A page that has shown the token, kept open for its next request.
  int page = connect_local(host.port());
  ASSERT_GE(page, 0);
  const std::string get = "GET /?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto answered = [&](int fd) {
    if (write(fd, get.data(), get.size()) != static_cast<ssize_t>(get.size()))
      return false;
    std::string got;
    char c = 0;
    while (got.find("\r\n\r\n") == std::string::npos && read_exact(fd, &c, 1))
      got += c;
    size_t cl = got.find("Content-Length: ");
    if (got.compare(0, 12, "HTTP/1.1 200") != 0 || cl == std::string::npos)
      return false;
    std::string body(std::stoul(got.substr(cl + 16)), '\0');
    return read_exact(fd, body.data(), body.size());
  };
  ASSERT_TRUE(answered(page));
  const std::string partial[] = {"", "GET /?token=" + token, "GET / HTTP/1.1\r\nHost: x\r\n"};
  std::vector<pollfd> quiet;
  for (const auto& bytes : partial) {
    int fd = connect_local(host.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    quiet.push_back({fd, POLLIN, 0});
  }
  // Well past the deadline, and well short of the minute a page may idle.
  const auto bound = shell::loopback::kTokenDeadline + std::chrono::seconds(30);
  const auto end = std::chrono::steady_clock::now() + bound;
  size_t closed = 0;
  while (closed < quiet.size() && std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (poll(quiet.data(), quiet.size(), static_cast<int>(left.count()) + 1) <= 0)
      break;
    for (auto& p : quiet) {
      char c;
      if (p.fd >= 0 && p.revents && read(p.fd, &c, 1) <= 0) {
        close(p.fd);
        p.fd = -1;
        ++closed;
      }
    }
  }
  EXPECT_EQ(closed, quiet.size());
  for (auto& p : quiet)
    if (p.fd >= 0)
      close(p.fd);
  // The page's connection is still there.
  EXPECT_TRUE(answered(page));
  close(page);
}

TEST(LoopbackTest, TestControlIsOnlyForCtlConnections) {
  Recorder rec;
  TestHost host(rec);
  const std::string port = std::to_string(host.port());
  const std::string token = host.token();
  const std::string control = host.control();
  ASSERT_EQ(control.size(), token.size()) << host.url();
  ASSERT_NE(control, token);
  const std::string own_origin = "Origin: http://127.0.0.1:" + port + "\r\n";
  struct Connection {
    const char* what;
    std::string target;
    std::string extra;
  };
  // What a page holds (the token), a wrong control secret, and the right one
  // from a browser, which always names its page's origin.
  const Connection refused[] = {
      {"token only", "/ws?token=" + token, ""},
      {"wrong control", "/ws?token=" + token + "&control=" + std::string(token.size(), '0'), ""},
      {"from a page", "/ws?token=" + token + "&control=" + control, own_origin},
  };
  const std::pair<const char*, const char*> verbs[] = {
      {"tray", R"("item":"quit")"},
      {"close", R"("label":"main")"},
      {"dialog", R"("path":"/tmp/x")"},
      {"windows", R"("x":0)"},
  };
  for (const auto& c : refused)
    for (const auto& [verb, field] : verbs)
      EXPECT_EQ(ws_exchange_at(host.port(), c.target, c.extra,
                               std::string(R"({"id":7,"cmd":")") + verb + "\"," + field + "}"),
                std::string(R"({"id":7,"ok":false,"error":")") + verb +
                    R"( is only for brenvo-ctl connections"})")
          << c.what << " " << verb;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_TRUE(rec.tray_presses.empty());
    EXPECT_TRUE(rec.close_requests.empty());
  }
  ASSERT_TRUE(host.running());
  // brenvo-ctl, given the listening address, still has them.
  EXPECT_EQ(host.ctl({"windows"}).code, 0);
  // And so it has from a file holding the listening line, off its command line.
  char dir[] = "/tmp/brenvo-ctl-url-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/host.out";
  {
    std::ofstream out(file);
    out << "listening " << host.url() << "\n";
  }
  Finished from_file = Ctl({"--url-file", file, "windows"}).finish();
  std::filesystem::remove_all(dir);
  EXPECT_EQ(from_file.code, 0) << from_file.err;
  EXPECT_NE(from_file.out.find("\"windows\""), std::string::npos) << from_file.out;

  // A page opened at the listening address never keeps the control secret in
  // its own address: it is sent on without it.
  HttpReply r = http_exchange(
      host.port(), http_get("/?token=" + token + "&control=" + control + "&brenvo_label=x"));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(head_field(r.head, "Location"), "/t/" + token + "/?brenvo_label=x") << r.head;
  EXPECT_EQ(r.head.find(control), std::string::npos) << r.head;
}

TEST(LoopbackTest, PagesRefuseToBeFramedByOtherOrigins) {
  Recorder rec;
  TestHost host(rec);
  for (const char* target : {"/?token=", "/missing?token="}) {
    HttpReply r = http_exchange(host.port(), http_get(target + host.token()));
    EXPECT_EQ(head_field(r.head, "X-Frame-Options"), "SAMEORIGIN") << target << r.head;
    EXPECT_EQ(head_field(r.head, "Referrer-Policy"), "no-referrer") << target << r.head;
  }
}

// Idle connections past the cap are closed at once instead of holding
// descriptors, and a connection already open keeps its answers.
TEST(LoopbackTest, ConnectionsPastTheCapAreClosed) {
  Recorder rec;
  TestHost host(rec);
  int page = ws_open(host.port(), "/ws?token=" + host.token());
  ASSERT_GE(page, 0);
  std::vector<pollfd> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_local(host.port());
    ASSERT_GE(fd, 0);
    idle.push_back({fd, POLLIN, 0});
  }
  size_t closed = 0;
  while (closed < 300 - 256 && poll(idle.data(), idle.size(), fake::kHangMs) > 0) {
    for (auto& p : idle) {
      char c;
      if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) && read(p.fd, &c, 1) <= 0) {
        close(p.fd);
        p.fd = -1;
        ++closed;
      }
    }
  }
  EXPECT_GE(closed, 300u - 256u);
  ASSERT_TRUE(ws_send(page, R"({"id":1,"cmd":"invoke","name":"echo"})"));
  EXPECT_EQ(ws_read(page), R"({"id":1,"ok":true,"value":{"args":{},"label":"main","on_main":true}})");
  close(page);
  for (auto& p : idle)
    if (p.fd >= 0)
      close(p.fd);
  // The slots come back once the idle ones leave.
  Finished f;
  for (const auto until = std::chrono::steady_clock::now() + fake::kHang;
       (f = host.ctl({"invoke", "echo"})).code != 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.code, 0) << f.err;
}

// Anyone on the machine may connect, but connections that have not shown the
// token share a few places of their own, a newcomer taking the place of the
// one that waited longest: more silent connections than the host has places,
// each one the host closes opened again at once, never keep a page or
// brenvo-ctl with the token out. Bounded in connections and time, and only
// ever to 127.0.0.1.
TEST(LoopbackTest, ConnectionsWithoutTheTokenNeverKeepOutThoseWithIt) {
  Recorder rec;
  TestHost host(rec);
  const unsigned short port = host.port();
  std::vector<pollfd> silent;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_local(port);
    ASSERT_GE(fd, 0);
    silent.push_back({fd, POLLIN, 0});
  }
  std::atomic<bool> done{false};
  std::atomic<int> reopened{0};
  std::thread churn([&] {
    // Each closed connection waits out its time on the host's side: the count
    // keeps well inside the ports a client has for one address.
    const auto end = std::chrono::steady_clock::now() + fake::kHang;
    while (!done && reopened < 20000 && std::chrono::steady_clock::now() < end) {
      if (poll(silent.data(), silent.size(), 50) <= 0)
        continue;
      for (auto& p : silent) {
        char buf[256];
        if (p.fd < 0 || !p.revents || read(p.fd, buf, sizeof buf) > 0)
          continue;
        close(p.fd);
        p.fd = connect_local(port);
        ++reopened;
      }
    }
  });
  // The silent ones fill the places first: every one is taken before these.
  for (int i = 0; i < 10; ++i) {
    Finished f = host.ctl({"invoke", "echo"});
    EXPECT_EQ(f.code, 0) << i << ": " << f.err;
    // A page's request is one connection, answered or told the host is busy.
    int status = 0;
    for (int attempt = 0; attempt < 5 && status != 200; ++attempt) {
      status = http_exchange(port, http_get("/t/" + host.token() + "/")).status;
      EXPECT_TRUE(status == 200 || status == 503) << i << ": " << status;
    }
    EXPECT_EQ(status, 200) << i;
  }
  EXPECT_GT(reopened.load(), 0);
  done = true;
  churn.join();
  for (auto& p : silent)
    if (p.fd >= 0)
      close(p.fd);
}

// Past the budget the host closes a connection before answering it, or answers
// 503: brenvo-ctl tries a few times and then says what happened, in words.
TEST(LoopbackTest, CtlSaysPlainlyWhyTheHostDidNotAnswer) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 64), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/?token=t&control=c";
  const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n"
                           "Connection: close\r\n\r\nbusy\n";
  struct Case {
    const char* what;
    std::string answer; // sent to every connection before it is closed
    std::string said;
  } cases[] = {
      {"closed unanswered", "", "the host closed the connection before answering"},
      {"busy", busy, "the host refused the connection: HTTP 503 Service Unavailable (busy)"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::thread peer([&] {
      while (!done && accepted < 1000) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
          continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
          continue;
        ++accepted;
        if (!c.answer.empty()) {
          // Its request first, so the close sends no reset over the answer.
          char buf[4096];
          std::string got;
          for (ssize_t n; got.find("\r\n\r\n") == std::string::npos &&
                          (n = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
          (void)!write(fd, c.answer.data(), c.answer.size());
        }
        close(fd);
      }
    });
    Finished f = Ctl({"--url", url, "windows"}).finish();
    done = true;
    peer.join();
    EXPECT_EQ(f.code, 2) << c.what;
    EXPECT_NE(f.err.find(c.said), std::string::npos) << c.what << ": " << f.err;
    EXPECT_EQ(f.err.find("HTTP 200"), std::string::npos) << c.what << ": " << f.err;
    EXPECT_GT(accepted.load(), 1) << c.what; // tried again before giving up
  }
  close(listener);
}

// The index answers up to 32 MiB: brenvo-ctl reads an answer of any size.
TEST(LoopbackTest, CtlReadsAnswersAsLargeAsTheHostSends) {
  Recorder rec;
  TestHost host(rec);
  const size_t n = size_t{32} << 20;
  Finished f = host.ctl({"invoke", "big", json{{"n", n}}.dump()});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out.size(), n + 3); // the quotes and the line's end
  EXPECT_EQ(f.out.find_first_not_of('x', 1), n + 1);
}

// Out of descriptors, the host waits before it tries to accept again instead
// of spinning, and takes the waiting connection once it can.
TEST(LoopbackTest, AcceptWaitsWhileOutOfDescriptors) {
  Recorder rec;
  TestHost host(rec);
  // The client's socket exists before the limit drops; connecting needs no
  // new descriptor, accepting does.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // New descriptors take the lowest free number: a limit there refuses any.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(host.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // At the limit now: the host cannot take a descriptor for the connection.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(probe, -1);
  if (probe >= 0)
    close(probe);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  auto spent = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  spent = cpu() - spent;
  setrlimit(RLIMIT_NOFILE, &before);
  // A spinning accept loop burns the whole interval.
  EXPECT_LT(spent, std::chrono::milliseconds(300));
  const std::string get = http_get("/?token=" + host.token());
  ASSERT_EQ(write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  char head[12] = {};
  ASSERT_TRUE(read_exact(fd, head, sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
  close(fd);
}

// A client that sends and never reads loses its connection once its unsent
// answers pass the bound, instead of growing the host without end.
TEST(LoopbackTest, UnreadAnswersAreBounded) {
  Recorder rec;
  TestHost host(rec);
  int fd = ws_open(host.port(), "/ws?token=" + host.token());
  ASSERT_GE(fd, 0);
  // 1 MiB answers: 100 MiB, past the 64 MiB bound and what the kernel holds.
  // Every call is taken before any is answered: once the host drops the
  // connection it reads no more, and a call sent after it would be lost.
  constexpr int kCalls = 100;
  for (int i = 0; i < kCalls; ++i)
    ASSERT_TRUE(ws_send(fd, R"({"id":1,"cmd":"invoke","name":"big_later","args":{"n":1048576}})"));
  ASSERT_TRUE(rec.wait([&] { return rec.big_parked.size() == kCalls; }));
  std::vector<std::pair<shell::Reply, size_t>> parked;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    parked.swap(rec.big_parked);
  }
  // One text for all: writing 1 MiB of JSON a hundred times is slow under sanitizers.
  const std::string answer = json(std::string(parked.front().second, 'x')).dump();
  for (auto& [reply, n] : parked)
    reply.resolve(answer);
  // Answered after every one of the big answers reached the network side.
  EXPECT_EQ(host.ctl({"invoke", "echo"}).code, 0);
  int received = 0;
  while (received < kCalls && ws_read(fd))
    ++received;
  close(fd);
  EXPECT_LT(received, kCalls);
  EXPECT_GT(received, 0);
  EXPECT_EQ(host.ctl({"invoke", "echo"}).code, 0);
}

// Pongs are answers too: a client that sends pings and never reads loses
// its connection once the unsent pongs pass the bound.
TEST(LoopbackTest, UnreadPongsAreBounded) {
  Recorder rec;
  TestHost host(rec);
  int fd = ws_open(host.port(), "/ws?token=" + host.token());
  ASSERT_GE(fd, 0);
  // Masked pings (zero mask) of the largest control payload, many to a write.
  std::string ping = "\x89";
  ping += static_cast<char>(0x80 | 125);
  ping += std::string(4, '\0') + std::string(125, 'p');
  std::string batch;
  for (int i = 0; i < 1024; ++i)
    batch += ping;
  // 256 MiB of pings would be 256 MiB of pongs: far past the 64 MiB bound
  // and what the kernel holds for a peer that reads nothing.
  const uint64_t kLimit = uint64_t{256} << 20;
  uint64_t sent = 0;
  bool dropped = false;
  while (sent < kLimit && !dropped) {
    for (size_t at = 0; at < batch.size();) {
      ssize_t n = send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
      if (n <= 0) {
        dropped = true;
        break;
      }
      at += static_cast<size_t>(n);
      sent += static_cast<uint64_t>(n);
    }
  }
  close(fd);
  EXPECT_TRUE(dropped) << sent << " bytes of pings sent";
  EXPECT_LT(sent, kLimit / 2);
  EXPECT_EQ(host.ctl({"invoke", "echo"}).code, 0);
}

// A page that reads still gets its pongs.
TEST(LoopbackTest, PingsAreAnsweredWithPongs) {
  Recorder rec;
  TestHost host(rec);
  int fd = ws_open(host.port(), "/ws?token=" + host.token());
  ASSERT_GE(fd, 0);
  std::string frames;
  for (char c : std::string("abc")) {
    frames += "\x89";
    frames += static_cast<char>(0x80 | 1);
    frames += std::string(4, '\0');
    frames += c;
  }
  ASSERT_EQ(send(fd, frames.data(), frames.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frames.size()));
  char pongs[9] = {};
  ASSERT_TRUE(read_exact(fd, pongs, sizeof pongs));
  close(fd);
  EXPECT_EQ(std::string(pongs, sizeof pongs), std::string("\x8a\x01"
                                                          "a\x8a\x01"
                                                          "b\x8a\x01"
                                                          "c"));
}

TEST(LoopbackTest, CtlWithoutHostFailsWithExitTwo) {
  // A port nobody listens on: bind one, learn it, close it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/?token=x";
  Finished f = Ctl({"--url", url, "invoke", "echo"}).finish();
  EXPECT_EQ(f.code, 2);
  EXPECT_NE(f.err.find("cannot connect"), std::string::npos) << f.err;
}

// ---- Pages --------------------------------------------------------------------------

TEST(LoopbackTest, ServesAssetsWithTheirHeaders) {
  Recorder rec;
  HostSetup setup;
  setup.assets = [](const std::string& path) -> std::optional<shell::Asset> {
    if (path != "/index.html")
      return std::nullopt;
    return shell::Asset{
        "<p>hi</p>", "text/html", {{"Content-Security-Policy", "default-src 'self'"}}};
  };
  TestHost host(rec, setup);
  const std::string token = host.token();
  // A page asked for by the token in its query moves under its page path,
  // and its query keeps the other parameters but no more the token.
  const std::pair<std::string, std::string> moves[] = {
      {"/index.html?token=" + token + "&a=1", "/t/" + token + "/index.html?a=1"},
      {"/index.html?a=1&token=" + token + "&window=dirudoz",
       "/t/" + token + "/index.html?a=1&window=dirudoz"},
      {"/index.html?token=" + token, "/t/" + token + "/index.html"},
  };
  for (const auto& [target, location] : moves) {
    HttpReply moved = http_exchange(host.port(), http_get(target));
    EXPECT_EQ(moved.status, 303) << target;
    EXPECT_EQ(head_field(moved.head, "Location"), location) << target;
  }
  HttpReply r = http_exchange(host.port(), http_get("/t/" + token + "/index.html?a=1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>hi</p>");
  EXPECT_NE(r.head.find("Content-Type: text/html\r\n"), std::string::npos) << r.head;
  EXPECT_NE(r.head.find("Content-Security-Policy: default-src 'self'\r\n"), std::string::npos);
  EXPECT_EQ(http_exchange(host.port(), http_get("/?token=" + token)).status, 404);
  EXPECT_EQ(http_exchange(host.port(), http_get("/missing.js?token=" + token)).status, 404);
}

TEST(LoopbackTest, WithoutAssetsTheRootNamesTheHost) {
  Recorder rec;
  TestHost host(rec);
  HttpReply r = http_exchange(host.port(), http_get("/?token=" + host.token()));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: text/plain"), std::string::npos);
  EXPECT_EQ(r.body, "Brenvo 9.9.9 - loopback shell host\n");
  EXPECT_EQ(http_exchange(host.port(), http_get("/index.html?token=" + host.token())).status, 404);
}

TEST(LoopbackTest, PagesFromTheTableCarryTheNoncedBridgeAndPolicy) {
  Recorder rec;
  HostSetup setup;
  setup.asset_table = &brenvo_test::fixture_assets();
  TestHost host(rec, setup);
  const std::string token = host.token();
  const std::string digest = "'sha256-AYnqifDYHCEOZJUc1LFGMP9pi/CdZyUKJsxrCQggXeQ='";

  std::set<std::string> nonces;
  for (const char* target : {"/", "/settings?brenvo_label=dirudoz"}) {
    HttpReply r = http_exchange(host.port(), http_get("/t/" + token + target));
    ASSERT_EQ(r.status, 200) << target;
    EXPECT_EQ(head_field(r.head, "Content-Type"), "text/html");
    EXPECT_EQ(head_field(r.head, "Cache-Control"), "no-store");
    const std::string policy = head_field(r.head, "Content-Security-Policy");
    const std::string prefix = "default-src 'self'; script-src 'self' " + digest + " 'nonce-";
    ASSERT_EQ(policy.compare(0, prefix.size(), prefix), 0) << policy;
    const std::string nonce = policy.substr(prefix.size(), policy.size() - prefix.size() - 1);
    EXPECT_EQ(nonce.size(), 32u) << policy;
    nonces.insert(nonce);
    // The bridge runs first: its script precedes the page's own.
    const std::string open = "<script nonce=\"" + nonce + "\">";
    auto bridge = r.body.find(open);
    auto page_script = r.body.find("<script type=\"module\"");
    ASSERT_NE(bridge, std::string::npos) << r.body.substr(0, 400);
    EXPECT_LT(bridge, page_script);
    EXPECT_LT(r.body.find("<meta charset"), bridge);
    std::string inside = r.body.substr(bridge + open.size());
    inside = inside.substr(0, inside.find("</script>"));
    // The first "</script>" is the bridge's own end, not one inside its text.
    ASSERT_GE(inside.size(), 4u);
    EXPECT_EQ(inside.substr(inside.size() - 4), "});\n");
    EXPECT_EQ(inside.compare(0, shell::bridge_core_js().size(), shell::bridge_core_js()), 0);
    EXPECT_NE(inside.find("var token = '" + token + "'"), std::string::npos);
    EXPECT_NE(inside.find("brenvo_label"), std::string::npos);
  }
  EXPECT_EQ(nonces.size(), 2u); // fresh for every answer

  // Other files go out as they are: no policy, no bridge; a page's relative
  // address reaches them under its page path.
  HttpReply js = http_exchange(host.port(), http_get("/t/" + token + "/assets/app.js"));
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(http_exchange(host.port(), http_get("/assets/app.js?token=" + token)).body, js.body);
  EXPECT_EQ(js.body, "console.log(\"fixture app\");\n");
  EXPECT_EQ(head_field(js.head, "Content-Type"), "text/javascript");
  EXPECT_EQ(head_field(js.head, "Content-Security-Policy"), "");
  HttpReply font = http_exchange(host.port(), http_get("/assets/font.woff2?token=" + token));
  EXPECT_EQ(head_field(font.head, "Content-Type"), "font/woff2");
  EXPECT_EQ(head_field(font.head, "Content-Security-Policy"), "");
  // A backslash path reaches the asset service undecoded and still splits.
  EXPECT_EQ(http_exchange(host.port(), http_get("/assets%5Capp.js?token=" + token)).body, js.body);
}

TEST(LoopbackTest, AnotherLabelMayInvokeButNotListen) {
  Recorder rec;
  TestHost host(rec);
  Finished f = host.ctl({"--label", "other", "invoke", "echo"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, R"({"args":{},"label":"other","on_main":true})"
                   "\n");
  f = host.ctl({"--label", "other", "listen", "alpha"});
  EXPECT_EQ(f.code, 1);
  EXPECT_EQ(f.out,
            "\"" + std::string("event.listen is not allowed on window \\\"other\\\"") + "\"\n");
  auto ok = host.spawn({"--label", "overlay", "listen", "alpha", "--count", "1"});
  EXPECT_TRUE(ok->wait_for_stderr("subscribed"));
}

// ---- Life cycle -------------------------------------------------------------------

TEST(LoopbackTest, ExitEndsRunWithItsCodeAfterTheLastAnswer) {
  Recorder rec;
  TestHost host(rec);
  // The quit item exits with 3 before the press is answered; the answer still goes out.
  Finished f = host.ctl({"tray", "quit"});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "null\n");
  auto code = host.wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 3);
}

TEST(LoopbackTest, SetupErrorEndsRun) {
  Recorder rec;
  HostSetup setup;
  setup.setup_error = "no tray today";
  TestHost host(rec, setup);
  auto code = host.wait();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), "setup failed: no tray today");
}

TEST(LoopbackTest, SecondStartIsForwardedToTheRunningHost) {
  char dir[] = "/tmp/brenvo-loopback-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  platform::set_runtime_dir_override(std::string(dir) + "/run");
  {
    Recorder rec;
    HostSetup setup;
    setup.second_instance = true;
    TestHost first(rec, setup);
    ASSERT_TRUE(first.running());

    bool listened = false;
    shell::LoopbackOptions opts;
    opts.print_listening = false;
    opts.on_listening = [&](const std::string&) { listened = true; };
    shell::Assembly a;
    a.second_instance = [](shell::App&, const std::vector<std::string>&, const std::string&) {};
    shell::AppContext ctx;
    ctx.identifier = setup.identifier;
    auto code = shell::make_loopback_backend(opts)->run(std::move(a), ctx, {"second", "--x"});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(listened); // forwarded before any socket

    rec.wait([&] { return !rec.second_starts.empty(); });
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_EQ(rec.second_starts[0], (std::vector<std::string>{"second", "--x"}));
    EXPECT_TRUE(rec.second_on_main);
  }
  platform::set_runtime_dir_override("");
  std::filesystem::remove_all(dir);
}

// ---- Pieces of the wire format --------------------------------------------------------

TEST(LoopbackWireTest, Base64IsStrict) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"/wA=", std::string("\xff\0", 2)},
      {"YQ", std::nullopt},       // no padding
      {"YR==", std::nullopt},     // bits left over
      {"Y Q==", std::nullopt},    // white space
      {"YQ==YQ==", std::nullopt}, // padding inside
      {"=YQ=", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::wire::base64_decode(c.text), c.bytes) << c.text;
  for (const char* s : {"", "a", "ab", "abc", "\xff\x01\x02\x03"})
    EXPECT_EQ(shell::wire::base64_decode(shell::wire::base64_encode(s)), std::string(s)) << s;
}

// brenvo-ctl prints an answer's value as it came only where that is what
// printing it again would give, byte for byte.
TEST(LoopbackWireTest, TextPrintedAsDumpIsExactlyWhatDumpGives) {
  const std::string yes[] = {
      "null", "true", "false", "0", "-12", "123456789012345678", "\"\"", "[]", "{}",
      R"({"id":"game.log","lines":[{"n":1,"level":"warn","text":"[WARN] w"}],"errors":0})",
      R"(["a\"b\\c\b\f\n\r\t","\u0001\u001f","é ✓",[[{"k":[null]}]]])",
      // Escapes and the closing quote past the first sixteen bytes of a string.
      R"(["0123456789abcdefghij\"klmnopqrstuvwxyz0123\u001f","0123456789abcdefg"])",
  };
  for (const auto& text : yes) {
    EXPECT_TRUE(shell::wire::printed_as_dump(text)) << text;
    EXPECT_EQ(shell::wire::dump(nlohmann::ordered_json::parse(text)), text);
  }
  // JSON that dump would print otherwise, and what is not one JSON value.
  const std::string no[] = {
      "", " 1", "1 ", "[1, 2]", "{\"a\": 1}", "1.5", "1e3", "-0",
      R"("\/")", R"("\u00e9")", R"("\u000a")", R"("\u001F")", "1,2", "\"a\":1", "[1]]", "[[1]",
      "\"open", "nul", "truex", "\"\xff\"", "[1]2",
      // A raw control or an unwritten escape deep inside a long string.
      "\"0123456789abcdefghij\x01klm\"", "\"0123456789abcdefghij\\/klm\"",
      "\"0123456789abcdefghijklmnopqrstuvwxyz",
  };
  for (const auto& text : no)
    EXPECT_FALSE(shell::wire::printed_as_dump(text)) << text;
}

TEST(LoopbackWireTest, TargetsAndPagePaths) {
  namespace lb = shell::loopback;
  auto t = lb::parse_target("/a%20b/c.js?token=ab&label=x%2By&label=second&flag");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/a b/c.js");
  EXPECT_EQ(t->query["token"], "ab");
  EXPECT_EQ(t->query["label"], "x+y");
  EXPECT_EQ(t->query["flag"], "");
  for (const char* bad : {"", "http://host/", "/%zz", "/%4", "/a?b=%00"})
    EXPECT_FALSE(lb::parse_target(bad)) << bad;

  const std::pair<const char*, std::optional<std::string>> paths[] = {
      {"/t/t0k/", "/"},
      {"/t/t0k/assets/a.js", "/assets/a.js"},
      {"/t/t0k", std::nullopt},
      {"/t/t0kx/", std::nullopt},
      {"/t/t0/", std::nullopt},
      {"/t//t0k/", std::nullopt},
      {"/x/t0k/", std::nullopt},
      {"/t0k/", std::nullopt},
  };
  for (const auto& [raw, inner] : paths)
    EXPECT_EQ(lb::page_path_inner(raw, "t0k"), inner) << raw;
  EXPECT_EQ(lb::page_path_inner(lb::page_path("t0k") + "/a", "t0k"), "/a");
  EXPECT_TRUE(lb::origin_allowed("http://localhost:80", 80));
  EXPECT_FALSE(lb::origin_allowed("http://localhost:8080", 80));
  EXPECT_FALSE(lb::origin_allowed("https://127.0.0.1:80", 80));
  EXPECT_FALSE(lb::origin_allowed("null", 80));
}

} // namespace
