// Dialogs answered over the socket instead of by a person.
#include "shell/loopback/dialogs.h"

#include <algorithm>
#include <cstdio>

namespace shell::loopback {

std::optional<std::string> LoopbackDialogs::pick_folder(const DialogOptions& opts) {
  return ask("pick_folder", opts);
}
std::optional<std::string> LoopbackDialogs::open_file(const DialogOptions& opts) {
  return ask("open_file", opts);
}
std::optional<std::string> LoopbackDialogs::save_file(const DialogOptions& opts) {
  return ask("save_file", opts);
}

std::optional<std::string> LoopbackDialogs::ask(const char* kind, const DialogOptions& opts) {
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_)
    return std::nullopt;
  if (!early_.empty()) {
    auto a = std::move(early_.front());
    early_.pop_front();
    return a;
  }
  Waiter self{kind, &opts, std::nullopt};
  waiting_.push_back(&self);
  // No person sees this dialog, and the page only waits: say how to answer it.
  const std::string note = std::string("диалог ") + kind +
                           (opts.title.empty() ? "" : " «" + opts.title + "»") +
                           " ждёт ответа: brenvo-ctl dialog ПУТЬ или brenvo-ctl dialog --cancel\n";
  std::fputs(note.c_str(), stderr);
  cv_.wait(lock, [&] { return self.answer.has_value() || closed_; });
  // close() empties the list itself; an answered waiter was popped by answer().
  return self.answer.value_or(std::nullopt);
}

nlohmann::ordered_json LoopbackDialogs::answer(std::optional<std::string> path) {
  nlohmann::ordered_json out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (waiting_.empty()) {
      early_.push_back(std::move(path));
      return {{"waiting", false}};
    }
    Waiter* w = waiting_.front();
    waiting_.pop_front();
    out = {{"waiting", true}, {"kind", w->kind}, {"title", w->opts->title}};
    w->answer = std::move(path);
  }
  cv_.notify_all();
  return out;
}

size_t LoopbackDialogs::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_.size();
}

void LoopbackDialogs::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    waiting_.clear();
    early_.clear();
  }
  cv_.notify_all();
}

} // namespace shell::loopback
