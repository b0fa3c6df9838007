/*
 * Brings the application up and takes it down in a fixed order, and turns a page's message into
 * one answer. Engine::run claims the single-instance guard, calls start() and then close_impl,
 * whatever start() returned. A message parsed by PageMessage goes to page_message, which either
 * builds a Call that reaches dispatch through deliver_impl, or handles a granted built-in itself.
 * Replies made by page_reply share one PendingAnswer, so the first answer wins and a forgotten
 * call is still answered.
 */
#include "shell/engine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/files.h"
#include "base/json_strict.h"
#include "platform/single_instance.h"
#include "shell/built_answer.h"

namespace shell {

namespace {

// The buffer starts at 4096 bytes and doubles while getcwd reports ERANGE, so a longer path is
// read whole; any other failure gives an empty string.
std::string current_dir() {
  std::string buf(4096, '\0');
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE)
      return {};
    buf.resize(buf.size() * 2);
  }
  // getcwd ends the path with a NUL, so the string is cut there and carries no padding.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// Compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
// handler would throw.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Shared by every copy of one call's Reply; its end is the last chance to answer.
struct PendingAnswer {
  std::string what;
  std::function<void(bool, std::string&&)> send;
  std::atomic<bool> done{false};

  // The default argument is evaluated at each call, on the calling thread, which is how the flag
  // set by resolve_built gets here without passing through Reply.
  void answer(bool ok, std::string&& value_json, bool built = answer_built) {
    // The exchange lets exactly one caller through even when copies of the reply answer from
    // several threads; later answers are dropped silently.
    if (done.exchange(true))
      return;
    std::string value = value_json.empty() ? std::string("null") : std::move(value_json);
    // Checking a built answer again would cost as much as building it.
    if (!built && !json::accept(value)) {
      // An invalid answer is turned into an error even if the command reported success, since the
      // text is pasted unquoted into the answer frame and would break it.
      ok = false;
      value = json("invalid answer JSON from " + what).dump();
    }
    send(ok, std::move(value));
  }
  // Runs when the last copy of the reply is gone, so send may be called from whichever thread
  // drops that copy.
  ~PendingAnswer() {
    if (!done)
      answer(false, json(what + " gave no answer").dump());
  }
};

} // namespace

// ---- Page messages ------------------------------------------------------------------

Result<PageMessage> PageMessage::parse(const std::string& text) {
  // Refused before parsing: copying or printing a deeper value recurses per
  // level, and a few hundred KB of brackets would overflow the reader's stack.
  if (!brenvo::json_nesting_within(text, kPageMessageDepth))
    return brenvo::err("a message nests deeper than " + std::to_string(kPageMessageDepth) +
                       " levels");
  // Strict, so a record decoder can still tell a key given twice.
  auto parsed = brenvo::parse_strict_json(text);
  // Arrays, strings and numbers are valid JSON but are refused here, so the member lookups in this
  // class can rely on an object.
  if (!parsed || !parsed->value.is_object())
    return brenvo::err("a message is one JSON object");
  return PageMessage(std::move(parsed->value), std::move(parsed->duplicates));
}

json PageMessage::id_of(std::string_view text) {
  return brenvo::json_member_alone(text, "id").value_or(json(nullptr));
}

std::optional<std::string> PageMessage::text(const char* key) const {
  auto it = value_.find(key);
  if (it == value_.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// For example, "invoke" and "name" give: invoke needs a text "name".
std::string needs_text(std::string_view cmd, std::string_view key) {
  return std::string(cmd) + " needs a text \"" + std::string(key) + "\"";
}

Reply page_reply(std::string what, std::function<void(bool ok, std::string&& value_json)> send) {
  auto pending = std::make_shared<PendingAnswer>();
  pending->what = std::move(what);
  pending->send = std::move(send);
  // The lambda holds the shared state, so copying the Reply copies only the pointer and the
  // once-only rule spans all copies.
  return Reply([pending](bool ok, std::string&& v) { pending->answer(ok, std::move(v)); });
}

std::string answer_frame(bool ok, std::string_view value_json, const json* id,
                         const std::function<std::string(size_t)>& prefix) {
  const std::string head = id ? "{\"id\":" + dump(*id) + "," : "{";
  const std::string_view kind = ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"error\":";
  // The exact length of the JSON text, the last 1 being the closing brace. With id 7 and the value
  // null: 8 for the head, 18 for the kind, 4 and 1 make 31. The prefix must not count towards it.
  const size_t text = head.size() + kind.size() + value_json.size() + 1;
  const std::string before = prefix ? prefix(text) : std::string();
  // Grown once: the value may be a picture of many megabytes.
  std::string out;
  out.reserve(before.size() + text);
  out += before;
  out += head;
  out += kind;
  out += value_json;
  out += '}';
  return out;
}

Result<std::string> loopback_address_file(const AppContext& context) {
  auto dir = platform::runtime_dir();
  if (!dir)
    return brenvo::err(dir.error());
  // The slash is added only when the folder lacks one: "/run/x" and "/run/x/" both give
  // "/run/x/<identifier>.loopback".
  return *dir + (dir->back() == '/' ? "" : "/") + context.identifier + ".loopback";
}

std::string handed_over_text(const AppContext& context, bool ends_running) {
  if (ends_running)
    return "лаунчер уже запущен для этого пользователя: ему передано --quit, он завершается; "
           "этот процесс тоже завершается\n";
  std::string text = "лаунчер уже запущен для этого пользователя: запуск передан ему, "
                     "этот процесс завершается\n";
  auto file = loopback_address_file(context);
  auto line = file ? brenvo::read_file_text(*file) : Result<std::string>(brenvo::err(""));
  // Only a line that starts with "listening " counts as an address. No folder, no readable file or
  // other content all lead to the second text, which names both possibilities.
  if (line && line->rfind("listening ", 0) == 0)
    text += "запущен хост разработки (brenvo-loopback): его окна открываются в браузере, "
            "он слушает так:\n" + *line;
  else
    text += "адрес хоста разработки не найден: запущен лаунчер рабочего стола (он покажет своё "
            "окно), или хост ещё запускается\n";
  return text;
}

// ---- The engine ---------------------------------------------------------------------

void Engine::handed_over_impl() {
  const bool ends = assembly_.ends_running && assembly_.ends_running(args_);
  std::fputs(handed_over_text(context_, ends).c_str(), stderr);
}

Engine::Engine(Assembly& assembly, const AppContext& context, std::vector<std::string> args)
    : assembly_(assembly), context_(context), args_(std::move(args)) {}

// The guard is a local of run(), so it is held until close_impl has returned.
Result<int> Engine::run() {
  // Before anything opens: a second start hands over and ends without a window.
  std::unique_ptr<platform::SingleInstanceGuard> guard;
  if (assembly_.second_instance) {
    // From the guard's thread onto the loop; a message after the loop has
    // ended is dropped with the post.
    auto on_message = [this, handler = assembly_.second_instance](std::vector<std::string> a,
                                                                  std::string cwd) {
      // The handler and both arguments are owned by the posted work, as it runs after the guard's
      // callback has returned.
      post([this, handler, a = std::move(a), cwd = std::move(cwd)] { handler(*this, a, cwd); });
    };
    auto claimed =
        platform::single_instance_acquire(context_.identifier, args_, current_dir(), on_message);
    if (!claimed)
      return brenvo::err("single instance guard: " + claimed.error());
    if (claimed->forwarded) {
      handed_over_impl();
      return 0;
    }
    guard = std::move(claimed->guard);
  }
  Result<int> outcome = start();
  // start() can return at any step, so close_impl has to cope with a state that open_impl built
  // only partly.
  close_impl();
  return outcome;
}

Result<int> Engine::start() {
  if (auto st = open_impl(); !st)
    return brenvo::err(st.error());
  // Managed state comes before the windows, so a page that calls a command early already finds it.
  for (const auto& manage : assembly_.managed)
    manage(*this);
  for (const auto& cfg : context_.windows)
    if (auto w = create_window(cfg); !w)
      return brenvo::err("cannot create window " + cfg.label + ": " + w.error());
  if (assembly_.setup) {
    // A placeholder; either the hook's result or the caught exception replaces it before it is
    // read.
    Status st = brenvo::err("");
    try {
      st = assembly_.setup(*this);
    } catch (const std::exception& e) {
      st = brenvo::err(e.what());
    }
    if (!st)
      return brenvo::err("setup failed: " + st.error());
  }
  return loop_impl();
}

void Engine::dispatch(Call& call) {
  bool handled = false;
  try {
    handled = assembly_.command && assembly_.command(*this, call);
  } catch (const std::exception& e) {
    call.reply.reject_text("command " + call.name + " failed: " + e.what());
    return;
  }
  // Reached when the program has no command hook or the hook returned false. A hook that returns
  // true takes over the duty to answer.
  if (!handled)
    call.reply.reject_text(command_not_found_text(call.name));
}

void Engine::page_message(const PageMessage& msg, PageLink& page) {
  const std::string cmd = msg.cmd();
  const std::string what = cmd.empty() ? "message" : cmd;
  // Takes the page's reply, which may be asked for only once, so each use must end the handling of
  // the message.
  auto refuse = [&](const std::string& text) { page.reply(what).reject_text(text); };

  if (cmd == "invoke") {
    auto name = msg.text("name");
    if (!name || name->empty())
      return refuse(needs_text(cmd, "name"));
    Call call;
    call.name = *name;
    call.window_label = page.label();
    call.gone = page.gone();
    auto bytes = page.bytes(msg);
    if (!bytes)
      return refuse(bytes.error());
    // The outer Result is the decoding error, the inner optional tells raw bytes from JSON args.
    // An empty byte string still counts as bytes.
    if (*bytes) {
      call.payload.is_bytes = true;
      call.payload.bytes = std::move(**bytes);
    } else {
      call.payload.value = msg.has("args") ? msg.value().at("args") : json::object();
      for (const std::string& d : msg.duplicates())
        if (d.rfind("/args/", 0) == 0)
          call.payload.duplicates.insert(d.substr(5));
    }
    // Asked for only now, because the refusals above need the same single reply.
    call.reply = page.reply("command " + *name);
    return deliver_impl(std::move(call));
  }

  const auto known = page.builtins();
  auto builtin =
      std::find_if(known.begin(), known.end(), [&](const Builtin& b) { return b.cmd == cmd; });
  if (builtin == known.end()) {
    // The transport sees a verb only when no built-in has that name, and has answered it itself
    // when it returns true.
    if (!page.own_verb(msg, cmd))
      refuse("unknown cmd \"" + cmd + "\"");
    return;
  }
  // The label comes from the link and not from the message, so a page cannot borrow another
  // window's grant.
  if (!builtin_allowed(context_, builtin->area, builtin->name, page.label(), page.local_page()))
    return refuse(builtin_refused_text(builtin->area, builtin->name, page.label()));
  if (builtin->cmd == kListen.cmd || builtin->cmd == kUnlisten.cmd) {
    auto event = msg.text("event");
    if (!event)
      return refuse(needs_text(cmd, "event"));
    if (builtin->cmd == kListen.cmd)
      page.events().insert(*event);
    else
      page.events().erase(*event);
  } else {
    page.run_builtin(*builtin);
  }
  // The work comes before the answer, so a page that waits for its listen to resolve is already
  // registered.
  page.reply(what).resolve("null");
}

} // namespace shell
