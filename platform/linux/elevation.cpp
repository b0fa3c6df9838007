#include "platform/elevation.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::optional<bool> g_elevated;
std::function<brenvo::Status(const std::string&, const std::optional<std::string>&)> g_runas;

} // namespace

bool is_elevated() {
  {
    std::lock_guard lock(g_mutex);
    if (g_elevated)
      return *g_elevated;
  }
  const char* v = std::getenv("BRENVO_UNELEVATED");
  return !(v && std::strcmp(v, "1") == 0);
}

brenvo::Status runas(const std::string& exe, const std::optional<std::string>& params) {
  std::function<brenvo::Status(const std::string&, const std::optional<std::string>&)> fn;
  {
    std::lock_guard lock(g_mutex);
    fn = g_runas;
  }
  if (fn)
    return fn(exe, params);
  // A root copy of a desktop program would lose the user's display and
  // session, so this answers as a user who declined the prompt.
  return brenvo::err("Запрос повышения прав отклонён");
}

void set_elevated_override(std::optional<bool> value) {
  std::lock_guard lock(g_mutex);
  g_elevated = value;
}

void set_runas_override(
    std::function<brenvo::Status(const std::string&, const std::optional<std::string>&)> fn) {
  std::lock_guard lock(g_mutex);
  g_runas = std::move(fn);
}

} // namespace platform
