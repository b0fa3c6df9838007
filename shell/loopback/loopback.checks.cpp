// Request checks of the loopback host: token, target, page path, origin.
#include "base/text.h"
#include "shell/loopback/internal.h"

namespace shell::loopback {

// Decides whether a request may be served, from its target and origin. The server parses the
// target, then looks for the token in the page path or the query. Secrets are compared here
// without stopping at the first differing byte, so timing does not show how much of a guess
// matched; only a length mismatch returns early. The remaining helpers build the address a page is
// redirected to.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<Target> parse_target(std::string_view target) {
  if (target.empty() || target.front() != '/')
    return std::nullopt;
  Target out;
  size_t q = target.find('?');
  auto path = brenvo::percent_decode(target.substr(0, q), false);
  if (!path)
    return std::nullopt;
  out.path = std::move(*path);
  // Kept undecoded so that page_path_inner splits at literal slashes only; an encoded "%2F" stays
  // inside its segment.
  out.raw_path = std::string(target.substr(0, q));
  if (q == std::string_view::npos)
    return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty())
      continue;
    // A pair without "=" gets an empty value: "a&b=2" yields a as "" and b as "2".
    size_t eq = pair.find('=');
    auto key = brenvo::percent_decode(pair.substr(0, eq), true);
    auto value =
        brenvo::percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key || !value)
      return std::nullopt;
    out.query.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

// Names are compared decoded, so "%74oken=A" counts as token, while kept pairs are copied as they
// came. Dropping "token" turns "/?token=A&x=1" into "/?x=1", and "/?token=A" into "/" with no
// stray "?".
std::string without_query_key(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  std::string out(target.substr(0, q));
  if (q == std::string_view::npos)
    return out;
  std::string_view query = target.substr(q + 1);
  char sep = '?';
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto name = brenvo::percent_decode(pair.substr(0, pair.find('=')), true);
    if (pair.empty() || (name && *name == key))
      continue;
    out += sep;
    out += pair;
    sep = '&';
  }
  return out;
}

std::string page_path(std::string_view token) { return "/t/" + std::string(token); }

std::optional<std::string> page_path_inner(std::string_view raw_path, std::string_view token) {
  constexpr std::string_view kPrefix = "/t/";
  if (raw_path.substr(0, kPrefix.size()) != kPrefix)
    return std::nullopt;
  raw_path.remove_prefix(kPrefix.size());
  size_t slash = raw_path.find('/');
  // The slash after the token is required and stays in the result: with token "ab",
  // "/t/ab/js/a.js" gives "/js/a.js", while "/t/ab" is refused.
  if (slash == std::string_view::npos || !same_secret(raw_path.substr(0, slash), token))
    return std::nullopt;
  return std::string(raw_path.substr(slash));
}

bool origin_allowed(std::string_view origin, unsigned short port) {
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

} // namespace shell::loopback
