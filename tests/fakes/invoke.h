// One command run as the shell runs it, through the core's dispatcher, and
// its answer waited for: many commands answer later, from a worker.
//
//   auto a = fake::invoke_and_wait(app, "logs_read", {{"id", "game.log"}});
//   EXPECT_TRUE(a.ok) << a;
//   EXPECT_EQ(a.text, R"({"id":"game.log",...})");
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "shell/shell.h"

namespace fake {

struct Answer {
  bool handled = false;  // the dispatcher took the name
  bool answered = false; // an answer came in time
  bool ok = false;       // resolved; false: rejected, or no answer
  std::string text;      // the value's or the error's JSON text, as given
  shell::Reply reply;    // the call's, to count late answers with

  // A rejection's text: its JSON string unwrapped ("" for any other error value).
  std::string error() const;
  // The value's JSON text when resolved, else the rejection's text.
  std::string message() const { return ok ? text : error(); }
  std::pair<bool, std::string> pair() const { return {ok, text}; }
  // Answers tried so far; the first is the one kept, a second is a fault.
  int attempts() const { return reply.attempts(); }
};

std::ostream& operator<<(std::ostream& out, const Answer& a);

// Only a fault waits it out: a hundred times and more the slowest command
// that waits with it (the forum index of thirty long threads under the
// sanitizers) on a quiet machine.
inline constexpr std::chrono::milliseconds kAnswerWait{300000};
// For a synchronous command: the answer must be there when dispatch returns.
inline constexpr std::chrono::milliseconds kAtOnce{0};

// A call as the page of window `label` makes it.
shell::Call page_call(std::string name, shell::json args = shell::json::object(),
                      std::string label = "main");

// What takes the call: true when the name is a command. Empty: the core's
// dispatcher, as the shell calls it.
using Dispatch = std::function<bool(shell::App&, shell::Call&)>;

// Dispatches the call (its reply is replaced by one that records) and waits
// for the answer. A taken call that stays unanswered, or is answered twice by
// then, fails the running test.
Answer invoke_and_wait(shell::App& app, shell::Call call,
                       std::chrono::milliseconds wait = kAnswerWait, const Dispatch& dispatch = {});
Answer invoke_and_wait(shell::App& app, const std::string& name,
                       shell::json args = shell::json::object(),
                       std::chrono::milliseconds wait = kAnswerWait);

} // namespace fake
