// A large page answer as the page takes it.
#include <cstring>

#include "shell/gtk/internal.h"

namespace shell::gtk {

LargeAnswer large_answer(bool ok, std::string&& value_json) {
  LargeAnswer out;
  const size_t n = value_json.size();
  if (ok && n >= 2 && value_json.front() == '"' && value_json.back() == '"') {
    out.text = true;
    // A data URL or most any long text has nothing escaped: the quotes go,
    // nothing is parsed.
    if (!std::memchr(value_json.data() + 1, '\\', n - 2)) {
      value_json.pop_back();
      value_json.erase(0, 1);
      out.body = std::move(value_json);
    } else {
      out.body = json::parse(value_json).get<std::string>();
    }
    return out;
  }
  out.body = answer_frame(ok, value_json);
  return out;
}

} // namespace shell::gtk
