// The law texts: the administrative and criminal codes and the hints, fetched
// from their public repository into the "dirudoz" folder and handed to the
// page whole, all three or none.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/http.h"

namespace brenvo {

class CommandRegistry;

struct LawTexts {
  std::string koap;
  std::string uk;
  std::string info;

  bool operator==(const LawTexts&) const = default;
};
// Members in declared order.
void to_json(nlohmann::ordered_json& j, const LawTexts& t);

// Where the texts come from: the repository's raw-file base and the time-out
// of each request (the whole exchange).
struct LawSource {
  std::string base;
  unsigned timeout_s = 20;
};
// The build's base (a test build reads the override).
LawSource law_source();

// The data folder joined with "dirudoz".
std::string law_dir();

// One GET of url: the body as text (invalid UTF-8 replaced), or the client's
// error text, or "HTTP " + status and reason for a status outside 2xx.
Result<std::string> law_text_fetch(platform::http::Client& client, const std::string& url,
                                   unsigned timeout_s);

// koap.ini, uk.ini, info.txt in that order, stopping at the first failure;
// stored only when all three came and each holds at least 10 bytes.
Result<LawTexts> law_texts_update(const LawSource& source);

// The stored texts: none when any is missing, unreadable, not UTF-8 or
// shorter than 10 bytes.
std::optional<LawTexts> law_texts_load();

// dirudoz_update and dirudoz_load.
void register_law_commands(CommandRegistry& registry);

} // namespace brenvo
