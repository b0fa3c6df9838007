// Preloaded into the launcher by the desktop window's tests. WebKit hands a
// page message its value in a script context made for that message alone and
// drops that context as soon as the message's signal returns; a JavaScript
// value the launcher makes or hands back in it afterwards lands in an engine
// instance WebKit has let go of, and damages the engine's heap long before
// anything shows it. So: a value made, a script run in such a context, or a
// reply returned by the launcher's own code outside the signal of a page
// message stops the launcher at once, naming the call.
//
// Calls from WebKit itself pass untouched: only those whose caller lies in
// the launcher's executable are checked.
#include <dlfcn.h>
#include <glib-object.h>
#include <sys/auxv.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The signals of a user content manager that deliver a page message.
bool is_message_signal(guint id) {
  // Signal ids are small and fixed per process: one lookup each.
  constexpr guint kKnown = 4096;
  static signed char known[kKnown];
  if (id >= kKnown)
    return false;
  if (!known[id]) {
    GSignalQuery q{};
    g_signal_query(id, &q);
    const bool message =
        q.signal_name && (!std::strcmp(q.signal_name, "script-message-received") ||
                          !std::strcmp(q.signal_name, "script-message-with-reply-received"));
    known[id] = message ? 1 : -1;
  }
  return known[id] == 1;
}

// Page messages are delivered on the main thread; a depth per thread keeps a
// message on one thread from covering a call on another.
thread_local int message_depth = 0;

const void* launcher_base() {
  static const void* base = [] {
    Dl_info info{};
    auto phdr = reinterpret_cast<void*>(getauxval(AT_PHDR));
    return phdr && dladdr(phdr, &info) ? info.dli_fbase : nullptr;
  }();
  return base;
}

bool from_launcher(const void* caller) {
  Dl_info info{};
  return caller && dladdr(caller, &info) && info.dli_fbase == launcher_base();
}

void check(const char* what, const void* caller) {
  if (message_depth > 0 || !from_launcher(caller))
    return;
  std::fprintf(stderr,
               "js-context-guard: %s called by the launcher outside the page message whose "
               "script context it uses\n",
               what);
  std::fflush(stderr);
  std::abort();
}

template <class Fn> Fn real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) {
    std::fprintf(stderr, "js-context-guard: no %s to wrap\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(f);
}

} // namespace

extern "C" {

// Every signal goes through here: a message signal counts while it runs.
void g_signal_emit(gpointer instance, guint id, GQuark detail, ...) {
  va_list args;
  va_start(args, detail);
  const bool message = is_message_signal(id);
  message_depth += message;
  g_signal_emit_valist(instance, id, detail, args);
  message_depth -= message;
  va_end(args);
}

#define GUARD(ret, name, params, args)                                                             \
  ret name params {                                                                                \
    check(#name, __builtin_return_address(0));                                                     \
    static auto fn = real<ret(*) params>(#name);                                                   \
    return fn args;                                                                                \
  }

struct _JSCContext;
struct _JSCValue;
struct _WebKitScriptMessageReply;
using Ctx = _JSCContext*;
using Val = _JSCValue*;

GUARD(Val, jsc_value_new_string, (Ctx c, const char* s), (c, s))
GUARD(Val, jsc_value_new_string_from_bytes, (Ctx c, GBytes* b), (c, b))
GUARD(Val, jsc_value_new_number, (Ctx c, double n), (c, n))
GUARD(Val, jsc_value_new_boolean, (Ctx c, gboolean b), (c, b))
GUARD(Val, jsc_value_new_null, (Ctx c), (c))
GUARD(Val, jsc_value_new_undefined, (Ctx c), (c))
GUARD(Val, jsc_value_new_object, (Ctx c, gpointer p, gpointer k), (c, p, k))
GUARD(Val, jsc_value_new_from_json, (Ctx c, const char* j), (c, j))
GUARD(Val, jsc_context_evaluate, (Ctx c, const char* code, gssize n), (c, code, n))
GUARD(void, webkit_script_message_reply_return_value, (_WebKitScriptMessageReply * r, Val v),
      (r, v))
GUARD(void, webkit_script_message_reply_return_error_message,
      (_WebKitScriptMessageReply * r, const char* m), (r, m))

} // extern "C"
