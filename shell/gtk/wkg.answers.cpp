// Large page answers, kept on the main thread until the document they answer
// fetches them from the page scheme, once.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "shell/gtk/internal.h"

namespace shell::gtk {

LargeAnswer large_answer(bool ok, std::string&& value_json) {
  LargeAnswer out;
  const size_t n = value_json.size();
  // A lone quote would pass as both first and last character, so n >= 2 rules it out and also
  // keeps n - 2 from wrapping. An error stays a frame even when its value is a string.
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

std::string AnswerStore::keep(const void* view, std::shared_ptr<std::atomic<bool>> gone,
                              const std::string& key, LargeAnswer answer) {
  sweep();
  // A key kept twice holds only the later answer.
  kept_[key] = Kept{view, std::move(gone),
                    std::make_shared<const std::string>(std::move(answer.body)), answer.text};
  return std::string(kAnswerPath) + key;
}

std::optional<AnswerPiece> AnswerStore::take(std::string_view path, const void* view) {
  sweep();
  const std::string_view prefix = kAnswerPath;
  if (path.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  path.remove_prefix(prefix.size());
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  size_t index = 0;
  const std::string_view digits = path.substr(slash + 1);
  // The whole rest must be one number: "3x", an empty rest and a value too big for size_t are
  // refused.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  auto it = kept_.find(path.substr(0, slash));
  // A key asked for by another view gets nothing, and the entry stays for its own view.
  if (it == kept_.end() || it->second.view != view)
    return std::nullopt;
  const auto& body = it->second.body;
  const size_t pieces = answer_pieces(body->size());
  if (index >= pieces)
    return std::nullopt;
  // A body of 5 MiB at index 2 starts at 4 MiB and has 1 MiB left.
  AnswerPiece out{body, index * kAnswerPieceBytes, 0, it->second.text};
  out.size = std::min(kAnswerPieceBytes, body->size() - out.at);
  // Asking for the last index ends the entry whether or not the earlier ones were taken, so it
  // must come last. The reference body dies with the entry.
  if (index + 1 == pieces)
    kept_.erase(it);
  return out;
}

void AnswerStore::sweep() {
  // The header has no increment because erase already yields the next entry.
  for (auto it = kept_.begin(); it != kept_.end();)
    it = it->second.gone->load() ? kept_.erase(it) : std::next(it);
}

} // namespace shell::gtk
