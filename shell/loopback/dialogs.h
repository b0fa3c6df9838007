// Dialogs of the loopback shell: a dialog call blocks its worker thread until
// a test client answers it over the socket (or the shell shuts down).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace shell::loopback {

class LoopbackDialogs final : public Dialogs {
public:
  std::optional<std::string> pick_folder(const DialogOptions& opts) override;
  std::optional<std::string> open_file(const DialogOptions& opts) override;
  std::optional<std::string> save_file(const DialogOptions& opts) override;

  // Answers the oldest waiting dialog, else keeps the answer for the next one
  // (a test may answer before the page has even asked). The value tells which:
  // {"waiting":true,"kind":"pick_folder","title":"..."} or {"waiting":false}.
  nlohmann::ordered_json answer(std::optional<std::string> path);
  // Cancels every waiting dialog; later ones return at once, cancelled.
  void close();
  // How many dialogs are open now.
  size_t waiting();

private:
  struct Waiter {
    const char* kind;
    const DialogOptions* opts;
    std::optional<std::optional<std::string>> answer;
  };
  std::optional<std::string> ask(const char* kind, const DialogOptions& opts);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Waiter*> waiting_;
  std::deque<std::optional<std::string>> early_;
  bool closed_ = false;
};

} // namespace shell::loopback
