// Stand-in for the engine's server program, packed into the test archives as
// "llama-server.exe": takes the real server's arguments, listens on the
// --host and --port it is given, answers "/health" and
// "/v1/chat/completions", and prints its arguments and folder to stdout and
// one line to stderr, and the first health probe's User-Agent. A file "fake-mode" beside it picks its behaviour:
//   ok                 (also without the file)
//   exit-now           ends at once with 1, as a build the machine cannot run
//   reject-no-webui    ends with 1 when given --no-webui, as an older build
//   slow-ready N       answers 503 to the first N health probes, as while loading
//   words              answers in words, as a model would (for make demo); every
//                      other mode echoes the last user text, so a test sees
//                      what reached the model
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The line after `head` in text, trimmed; empty when there is none.
std::string line_after(const std::string& text, const std::string& head) {
  auto at = text.find(head);
  if (at == std::string::npos)
    return {};
  at += head.size();
  auto end = text.find('\n', at);
  std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// At most about n bytes of text, cut after a whole word.
std::string words_of(const std::string& text, size_t n) {
  if (text.size() <= n)
    return text;
  auto cut = text.rfind(' ', n);
  return text.substr(0, cut == std::string::npos ? n : cut) + "…";
}

// An answer such as a model gives: to a question with found articles, the
// first article named and told in short; to anything else, a greeting.
std::string answer_in_words(const std::string& body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  std::string user;
  if (doc.is_object() && doc["messages"].is_array())
    for (const auto& m : doc["messages"])
      if (m.is_object() && m.value("role", "") == "user" && m["content"].is_string())
        user = m["content"].get<std::string>();
  const std::string question = line_after(user, "Вопрос игрока:\n");
  const std::string source = line_after(user, "[1] ");
  if (question.empty() || source.empty())
    return "Привет! Я помощник по законам и правилам Brenvo. Спросите, например, "
           "какой штраф за превышение скорости или что будет за нарушение в зелёной зоне.";
  // The first article alone: up to the next one, or to the request's last words.
  std::string first = user.substr(user.find("[1] "));
  first = first.substr(0, std::min(first.find("\n\n[2] "), first.find("\n\nДай ")));
  const std::string text = line_after(first, "[1] " + source + "\n");
  const std::string penalty = line_after(first, "Наказание: ");
  std::string out = "Это описано в пункте " + source + ".";
  if (!text.empty() && text.rfind("Наказание: ", 0) != 0)
    out += " Коротко: " + words_of(text, 360);
  if (!penalty.empty())
    out += " Наказание: " + penalty + (penalty.back() == '.' ? "" : ".");
  out += " Если сомневаетесь, откройте пункт целиком во вкладке законов.";
  return out;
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
    std::string answer;
    if (mode == "words") {
      answer = answer_in_words(req.body);
    } else {
      // The last user text comes back, so a test sees what reached the model.
      std::string said = req.body;
      auto at = said.rfind("\"content\"");
      answer = "Ответ: " + (at == std::string::npos ? std::string() : said.substr(at));
    }
    res.set_content(
        R"({"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":)" +
            json_string(answer) + R"(},"finish_reason":"stop"}]})",
        "application/json");
  });
  if (!server.listen(host.c_str(), port)) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
    return 2;
  }
  return 0;
}
