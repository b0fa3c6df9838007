/*
 * Runs one command with a recording reply in place of its own, then waits for that reply to fire,
 * on this thread or another. The reply and the waiter share a Slot under its mutex, and its
 * contents are copied into the Answer. Only a command that was taken can fail the running test
 * here.
 */
#include "fakes/invoke.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/app/dispatch.h"

namespace fake {

namespace {

// Outlives the wait: a late answer may come after invoke_and_wait returned.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool ok = false;
  std::string text;
};

} // namespace

std::string Answer::error() const {
  if (ok || !answered)
    return "";
  // Parsed without exceptions: text that is not JSON gives a discarded value, which is no string
  // either. So "busy" in quotes yields busy, while {"code":1} yields an empty text.
  auto value = shell::json::parse(text, nullptr, false);
  return value.is_string() ? value.get<std::string>() : "";
}

std::ostream& operator<<(std::ostream& out, const Answer& a) {
  if (!a.handled)
    return out << "(not a command)";
  if (!a.answered)
    return out << "(no answer)";
  return out << (a.ok ? "resolved " : "rejected ") << a.text;
}

shell::Call page_call(std::string name, shell::json args, std::string label) {
  shell::Call call;
  call.name = std::move(name);
  call.payload.value = std::move(args);
  call.window_label = std::move(label);
  return call;
}

Answer invoke_and_wait(shell::App& app, shell::Call call, std::chrono::milliseconds wait,
                       const Dispatch& dispatch) {
  auto slot = std::make_shared<Slot>();
  call.reply = shell::Reply([slot](bool ok, const std::string& value) {
    std::lock_guard<std::mutex> lock(slot->mu);
    slot->answered = true;
    slot->ok = ok;
    slot->text = value;
    slot->cv.notify_all();
  });
  const std::string name = call.name; // a task command takes the call with it
  Answer a;
  // Copied before the dispatch, which may move the call away.
  a.reply = call.reply;
  a.handled = dispatch ? dispatch(app, call) : brenvo::dispatch_command(app, call);
  if (!a.handled)
    return a;
  std::unique_lock<std::mutex> lock(slot->mu);
  // The condition is tested before any sleep, so with a wait of 0 an answer given during dispatch
  // still counts.
  a.answered = slot->cv.wait_for(lock, wait, [&] { return slot->answered; });
  a.ok = slot->ok;
  a.text = slot->text;
  lock.unlock();
  if (!a.answered)
    ADD_FAILURE() << name << " gave no answer within " << wait.count() << " ms";
  else if (a.attempts() > 1)
    ADD_FAILURE() << name << " answered " << a.attempts() << " times";
  return a;
}

Answer invoke_and_wait(shell::App& app, const std::string& name, shell::json args,
                       std::chrono::milliseconds wait) {
  return invoke_and_wait(app, page_call(name, std::move(args)), wait);
}

} // namespace fake
