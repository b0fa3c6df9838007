/*
 * Builds the JSON of a progress note and sends it as an app event; an exception on the way is
 * swallowed, so the work being reported goes on.
 */
#include "core/assistant/ai_note.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace brenvo {

nlohmann::ordered_json ai_note_json(const AiNote& n) {
  nlohmann::ordered_json j;
  j["note"] = n.note;
  if (!std::isfinite(n.pct)) {
    j["pct"] = nullptr;
    return j;
  }
  // The size passed on is one short, which keeps a byte for the terminator strtod needs.
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf - 1, n.pct).ptr;
  *end = 0;
  // A double always: 92 goes out as 92.0.
  j["pct"] = std::strtod(buf, nullptr);
  return j;
}

void emit_ai_note(shell::App& app, const std::string& note, float pct) {
  try {
    app.emit("dirudoz:ai", ai_note_json({note, pct}));
  } catch (...) {
  }
}

float ai_progress_pct(float start, float span, double fraction) {
  return static_cast<float>(static_cast<double>(start) + fraction * static_cast<double>(span));
}

} // namespace brenvo
