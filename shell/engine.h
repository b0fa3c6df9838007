// What every backend of the shell does the same way: the order in which run()
// brings the application up and takes it down, and how a page's message
// reaches the program's commands or the shell's built-ins. A backend's App
// derives from Engine and does its platform work in a few *_impl methods.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.h"
#include "shell/shell.h"

namespace shell {

// ---- Page messages ------------------------------------------------------------------

// How deep a page's message may nest; as deep as the remote bodies may.
inline constexpr int kPageMessageDepth = brenvo::kJsonDepthBound;

// One message from a page: a JSON object whose "cmd" says what it asks for.
class PageMessage {
public:
  // The error is what the page is answered.
  static Result<PageMessage> parse(const std::string& text);
  // The "id" of a message text, read even where the rest does not parse, so
  // a refusal still reaches the caller waiting for it; null when unreadable.
  static json id_of(std::string_view text);

  std::string cmd() const { return text("cmd").value_or(""); }
  // A member's text; nullopt when it is absent or not a string.
  std::optional<std::string> text(const char* key) const;
  bool has(const char* key) const { return value_.contains(key); }
  const json& value() const { return value_; }
  // JSON pointers of the members that came more than once; the value keeps
  // the last of each.
  const std::set<std::string>& duplicates() const { return duplicates_; }

private:
  PageMessage(json value, std::set<std::string> duplicates)
      : value_(std::move(value)), duplicates_(std::move(duplicates)) {}
  json value_;
  std::set<std::string> duplicates_;
};

// A built-in command of the shell as pages send it, keyed as its grant names it.
struct Builtin {
  std::string_view cmd;
  std::string_view area;
  std::string_view name;
};
inline constexpr Builtin kListen{"listen", "event", "listen"};
inline constexpr Builtin kUnlisten{"unlisten", "event", "unlisten"};
inline constexpr Builtin kStartDragging{"drag", "window", "start_dragging"};

// The answer to a message that lacks a text member.
std::string needs_text(std::string_view cmd, std::string_view key);

// Where the development host that holds the single-instance guard keeps its
// listening line (0600, in the 0700 runtime folder): a later start of either
// shell tells the user where its start went.
Result<std::string> loopback_address_file(const AppContext& context);

// What a start that handed its args to the running instance says on stderr:
// that the launcher runs already, and, when that is the development host,
// its listening line; or, when the args end it, that it was told to end.
std::string handed_over_text(const AppContext& context, bool ends_running = false);

// The shell's side of the page one message came from, as its transport knows it.
class PageLink {
public:
  virtual ~PageLink() = default;
  // The calling window, as the native side tells it; never what the page says.
  virtual const std::string& label() const = 0;
  // The page is of the program's own origin.
  virtual bool local_page() const = 0;
  // The built-ins this transport carries.
  virtual std::span<const Builtin> builtins() const = 0;
  // The answer to this message, asked for once; `what` names the call in the
  // texts of an answer that never comes or is not JSON.
  virtual Reply reply(const std::string& what) = 0;
  // An invoke's raw bytes; nullopt when the message carries JSON args. An
  // error is the page's answer.
  virtual Result<std::optional<std::string>> bytes(const PageMessage& msg) = 0;
  // What the page listens to.
  virtual std::set<std::string>& events() = 0;
  // Set once this page has gone, so work for it can be dropped unstarted.
  virtual PageGone gone() const { return nullptr; }
  // The work of a granted built-in other than the events; the engine answers.
  virtual void run_builtin(const Builtin&) {}
  // A verb of the transport's own, answered by it; false for one it does not know.
  virtual bool own_verb(const PageMessage&, const std::string&) { return false; }
};

// A page call's answer channel that answers exactly once: the first answer
// reaches send as checked JSON text (an empty one is null; one that is not
// JSON becomes the error "invalid answer JSON from <what>"), and a call whose
// every copy is dropped unanswered still gets "<what> gave no answer".
Reply page_reply(std::string what, std::function<void(bool ok, std::string&& value_json)> send);

// The answer as the bridge reads it: {"ok":true,"value":V} or
// {"ok":false,"error":V}, with the message's "id" in front when there is one.
// prefix, given the length of that text, says what goes before it in the same
// buffer (a transport's frame head), so a large answer is copied once.
std::string answer_frame(bool ok, std::string_view value_json, const json* id = nullptr,
                         const std::function<std::string(size_t)>& prefix = nullptr);

// ---- The engine ---------------------------------------------------------------------

class Engine : public App {
public:
  // assembly and context must outlive the engine.
  Engine(Assembly& assembly, const AppContext& context, std::vector<std::string> args);

  const std::vector<std::string>& args() const final { return args_; }
  const Assembly& assembly() const { return assembly_; }
  const AppContext& context() const { return context_; }

  // The single-instance guard first (a second start hands its args over and
  // ends with 0, having opened nothing), then open_impl, the managed state,
  // the context's windows in their order, the setup hook and loop_impl;
  // close_impl once open_impl has been called, whatever happened after.
  Result<int> run();

  // A page's message, after the transport's own checks: "invoke" goes to the
  // program, a built-in runs when a grant lists the calling window's label.
  void page_message(const PageMessage& msg, PageLink& page);
  // The program's command for a call; a throw or a decline answers it.
  void dispatch(Call& call);

protected:
  // What must exist before the program sees the app: the display, the web
  // context, the socket. An error ends run().
  virtual Status open_impl() = 0;
  // The event loop, until exit(); the exit code.
  virtual int loop_impl() = 0;
  // Takes down what open_impl built, on success or not.
  virtual void close_impl() = 0;
  // Where a page's call runs; here at once, on the thread that read the message.
  virtual void deliver_impl(Call call) { dispatch(call); }
  // A start that handed its args to the running instance, just before it
  // ends with 0 (nothing was opened): handed_over_text on stderr.
  virtual void handed_over_impl();

private:
  Result<int> start();

  Assembly& assembly_;
  const AppContext& context_;
  std::vector<std::string> args_;
};

} // namespace shell
