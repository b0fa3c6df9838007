// The assistant's progress event "dirudoz:ai" and the percents it carries.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace brenvo {

struct AiNote {
  std::string note;
  float pct = 0;
};

// {"note":…,"pct":…}: pct is the shortest decimal that reads back as the same
// float (28.0, 46.2), null when it is not finite. It travels as the double of
// that decimal, so no JSON writer adds the float's binary tail (46.20000076…).
nlohmann::ordered_json ai_note_json(const AiNote& n);

// To every window; a failure to send is nobody's concern.
void emit_ai_note(shell::App& app, const std::string& note, float pct);

// start + fraction × span, computed in double and narrowed once, so
// 28 + 52 × 0.35 is 46.2 and not the float sum's 46.199997.
float ai_progress_pct(float start, float span, double fraction);

} // namespace brenvo
