// Stand-in for the engine's server program, packed into the test archives as
// "llama-server.exe": takes the real server's arguments, listens on the
// --host and --port it is given, answers "/health" and
// "/v1/chat/completions", and prints its arguments and folder to stdout and
// one line to stderr, and the first health probe's User-Agent. A file "fake-mode" beside it picks its behaviour:
//   ok                 (also without the file)
//   exit-now           ends at once with 1, as a build the machine cannot run
//   reject-no-webui    ends with 1 when given --no-webui, as an older build
//   slow-ready N       answers 503 to the first N health probes, as while loading
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string mode_of(const std::string& folder) {
  std::ifstream in(folder + "/fake-mode");
  std::string mode;
  std::getline(in, mode);
  return mode.empty() ? "ok" : mode;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  char cwd[PATH_MAX] = "";
  if (!getcwd(cwd, sizeof cwd))
    cwd[0] = 0;
  std::string line = "argv:";
  for (const auto& a : args)
    line += " " + a;
  std::printf("%s\ncwd: %s\n", line.c_str(), cwd);
  std::fflush(stdout);
  std::fprintf(stderr, "fake model server: starting\n");

  std::string host = "127.0.0.1";
  int port = 0;
  bool no_webui = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--host" && i + 1 < args.size())
      host = args[++i];
    else if (args[i] == "--port" && i + 1 < args.size())
      port = std::atoi(args[++i].c_str());
    else if (args[i] == "--no-webui")
      no_webui = true;
  }
  const std::string mode = mode_of(cwd);
  if (mode == "exit-now")
    return 1;
  if (mode == "reject-no-webui" && no_webui) {
    std::fprintf(stderr, "error: invalid argument: --no-webui\n");
    return 1;
  }
  std::atomic<int> loading{0};
  if (mode.rfind("slow-ready ", 0) == 0)
    loading = std::atoi(mode.c_str() + 11);

  httplib::Server server;
  std::atomic<bool> probed{false};
  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    // Who probes, once: the log stays short.
    if (!probed.exchange(true)) {
      std::printf("health: %s\n", req.get_header_value("User-Agent").c_str());
      std::fflush(stdout);
    }
    if (loading.fetch_sub(1) > 0) {
      res.status = 503;
      res.set_content(R"({"error":{"message":"Loading model"}})", "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    // The last user text comes back, so a test sees what reached the model.
    std::string said = req.body;
    auto at = said.rfind("\"content\"");
    std::string content = at == std::string::npos ? std::string() : said.substr(at);
    res.set_content(R"({"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":)" +
                        json_string("Ответ: " + content) + R"(},"finish_reason":"stop"}]})",
                    "application/json");
  });
  if (!server.listen(host.c_str(), port)) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
    return 2;
  }
  return 0;
}
