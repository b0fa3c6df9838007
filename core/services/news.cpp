/*
 * Fetches a news document and community member counts over HTTP and answers both as JSON for two
 * registered commands. News is a single GET whose body is passed on once decoded. The counts come
 * either from a ready document at a given address, with the VK count merged in, or from the
 * Telegram, Discord and VK pages read directly, one thread for each fetch. Failures do not surface
 * as errors: a missing document becomes JSON null and a missing count becomes a null inside its
 * entry. The parsers take text or JSON and do no network work themselves.
 */
#include "core/services/news.h"

#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/services/remote_body.h"
#include "base/text.h"
#include "platform/http.h"

namespace brenvo {

namespace http = platform::http;
using nlohmann::json;

namespace {

constexpr const char* kSocialUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
// Counted in bytes from the start of the anchor that vk_members_parse finds, not in characters.
constexpr size_t kVkWindow = 4000;

// Leading ASCII digits as a count: none without a digit, on overflow, or 0.
std::optional<uint64_t> positive_count(std::string_view s) {
  auto n = leading_u64(s);
  if (n && *n == 0)
    return std::nullopt;
  return n;
}

json count_entry(std::optional<uint64_t> count, const char* kind) {
  // An unknown count is written as null with its kind kept, so the entry has the same shape either
  // way.
  return json{{"count", count ? json(*count) : json(nullptr)}, {"kind", kind}};
}

// One GET through a client of the call's settings; the whole body, or none
// when it could not be sent or read. The status code is not looked at.
std::optional<std::string> social_get(const std::string& url, const ServiceConfig& cfg) {
  http::Client client;
  http::Request request = http::get(url, kSocialUserAgent);
  request.timeout_seconds = cfg.social_timeout_s;
  std::string body;
  if (!client.fetch(request, body).ok())
    return std::nullopt;
  return body;
}

std::optional<uint64_t> telegram_subscribers_fetch(const ServiceConfig& cfg) {
  auto page = social_get(cfg.telegram_web + "/s/" + cfg.telegram_channel, cfg);
  return page ? telegram_counter_parse(utf8_lossy(*page)) : std::nullopt;
}

std::optional<uint64_t> discord_members_fetch(const ServiceConfig& cfg) {
  auto body = social_get(
      cfg.discord_web + "/api/v9/invites/" + cfg.discord_invite + "?with_counts=true", cfg);
  if (!body)
    return std::nullopt;
  auto doc = decode_remote_json(*body);
  return doc ? discord_member_count(*doc) : std::nullopt;
}

std::optional<uint64_t> vk_members_fetch(const ServiceConfig& cfg) {
  auto page = social_get(cfg.vk_web + "/" + cfg.vk_name, cfg);
  return page ? vk_members_parse(utf8_lossy(*page), cfg.vk_name) : std::nullopt;
}

// Runs the fetches side by side and waits for all of them. Each runs on a
// thread of its own, since one HTTP client is not shared between threads; a
// thread that cannot be started leaves its fetch to run here.
template <class... F> void together(F&... fetches) {
  std::vector<std::thread> threads;
  auto start = [&threads](auto& fetch) {
    try {
      // The thread holds a reference to the caller's fetch, which stays valid because this
      // function joins every thread before it returns.
      threads.emplace_back([&fetch] { fetch(); });
    } catch (const std::system_error&) {
      // Runs to its end before the next fetch is started, so the work is slower here but none of
      // it is skipped.
      fetch();
    }
  };
  (start(fetches), ...);
  // The fetches store their results in the caller's variables; joining makes those writes visible,
  // so the caller may read them without a lock.
  for (auto& t : threads)
    t.join();
}

} // namespace

// ---- News -------------------------------------------------------------------------

json news_fetch(const std::optional<std::string>& url, const ServiceConfig& cfg) {
  if (!url || url->empty())
    return nullptr;
  http::Client client;
  if (client.init_error())
    return nullptr;
  http::Request request = http::get(*url);
  request.timeout_seconds = cfg.news_timeout_s;
  std::string body;
  http::Outcome outcome = client.fetch(request, body);
  if (!outcome.ok()) {
    // Only a request that got no answer is worth a line; a body that broke
    // off or is not JSON is dropped quietly.
    if (!outcome.head && outcome.error && cfg.log_line)
      cfg.log_line("[launcher] новости не загрузились: " + outcome.error->text() + "\n");
    return nullptr;
  }
  auto doc = decode_remote_json(body);
  return doc ? std::move(*doc) : json(nullptr);
}

// ---- Community counters ------------------------------------------------------------

json social_counts(std::optional<uint64_t> discord, std::optional<uint64_t> telegram,
                   std::optional<uint64_t> vk) {
  // With only Discord known at 1200, "items" holds {"count":1200,"kind":"members"} for it and null
  // counts for the other two, and "ok" is still true.
  return json{{"items",
               {{"discord", count_entry(discord, "members")},
                {"telegram", count_entry(telegram, "subscribers")},
                {"vk", count_entry(vk, "subscribers")}}},
              {"ok", true}};
}

// Without a VK count the document is returned untouched, along with any "vk" entry of its own. A
// null "items" is turned into an object to take the entry; an "items" that is absent or of another
// type is left alone.
json merge_vk_count(json doc, std::optional<uint64_t> vk) {
  if (!vk || !doc.is_object())
    return doc;
  auto items = doc.find("items");
  if (items == doc.end())
    return doc;
  if (items->is_null())
    *items = json::object();
  if (items->is_object())
    (*items)["vk"] = count_entry(vk, "subscribers");
  return doc;
}

// Takes the text between the end of the tag holding the marker and the next "<". From
// class="tgme_header_counter">5120 subscribers</div> it reads 5120. Spaces are trimmed first
// because the count must start with a digit.
std::optional<uint64_t> telegram_counter_parse(std::string_view page) {
  auto marker = page.find("tgme_header_counter");
  if (marker == std::string_view::npos)
    return std::nullopt;
  auto gt = page.find('>', marker);
  if (gt == std::string_view::npos)
    return std::nullopt;
  auto text = page.substr(gt + 1);
  text = text.substr(0, text.find('<'));
  return positive_count(trim_ws(text));
}

std::optional<uint64_t> discord_member_count(const json& invite) {
  if (!invite.is_object())
    return std::nullopt;
  auto it = invite.find("approximate_member_count");
  if (it == invite.end())
    return std::nullopt;
  // The JSON library keeps signed and unsigned integers apart, so both are tried. Zero, negative
  // and fractional values count as unknown.
  if (it->is_number_unsigned() && it->get<uint64_t>() > 0)
    return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() > 0)
    return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

// A page can hold several member counts, so the search starts at the community's own screen_name
// and looks within kVkWindow bytes after it. If the name or a count near it is not found, the
// first count on the whole page is taken. The digits must follow the colon directly:
// "members_count":5120 gives 5120.
std::optional<uint64_t> vk_members_parse(std::string_view page, std::string_view short_name) {
  static constexpr std::string_view kKey = "\"members_count\":";
  std::string anchor = "\"screen_name\":\"" + std::string(short_name) + "\"";
  std::string_view region = page;
  auto at = page.find(anchor);
  if (at != std::string_view::npos) {
    size_t end = std::min(page.size(), at + kVkWindow);
    // A window that ends inside a character is shortened to end before it.
    while (end > at && end < page.size() && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80)
      --end;
    auto window = page.substr(at, end - at);
    if (window.find(kKey) != std::string_view::npos)
      region = window;
  }
  auto key = region.find(kKey);
  if (key == std::string_view::npos)
    return std::nullopt;
  return positive_count(region.substr(key + kKey.size()));
}

json social_fetch(const std::optional<std::string>& url, const ServiceConfig& cfg) {
  {
    // Tried once up front, so that a client that cannot be set up gives JSON null instead of a
    // document of empty counts.
    http::Client probe;
    if (probe.init_error())
      return nullptr;
  }
  // Each variable is written by one fetch only and read after together() has returned.
  std::optional<uint64_t> telegram, discord, vk;
  auto fetch_telegram = [&] { telegram = telegram_subscribers_fetch(cfg); };
  auto fetch_discord = [&] { discord = discord_members_fetch(cfg); };
  auto fetch_vk = [&] { vk = vk_members_fetch(cfg); };

  if (url && !url->empty()) {
    std::optional<json> doc;
    auto fetch_doc = [&] {
      if (auto body = social_get(*url, cfg))
        doc = decode_remote_json(*body);
    };
    // The VK count is needed whichever way the document turns out, so it is fetched alongside and
    // not asked for again below.
    together(fetch_doc, fetch_vk);
    if (doc && doc->is_object()) {
      auto ok = doc->find("ok");
      // Only a boolean true in "ok" accepts the document; a string or a number there falls through
      // to the direct fetches.
      if (ok != doc->end() && ok->is_boolean() && ok->get<bool>())
        return merge_vk_count(std::move(*doc), vk);
    }
    together(fetch_telegram, fetch_discord);
  } else {
    together(fetch_telegram, fetch_discord, fetch_vk);
  }
  return social_counts(discord, telegram, vk);
}

namespace {

struct FeedArgs {
  std::optional<std::string> url;
};

Result<std::string> news_fetch_command(CommandContext&, const FeedArgs& a) {
  // The address is passed through endpoint_rebased only when one was given; an absent one stays
  // absent and news_fetch answers null.
  return to_answer(news_fetch(a.url ? std::optional(endpoint_rebased(*a.url)) : a.url,
                              service_config()));
}

Result<std::string> social_fetch_command(CommandContext&, const FeedArgs& a) {
  return to_answer(social_fetch(a.url ? std::optional(endpoint_rebased(*a.url)) : a.url,
                                service_config()));
}

} // namespace

void register_news_commands(CommandRegistry& r) {
  constexpr auto url = field<&FeedArgs::url>("url", arg::optional_text);
  r.add("news_fetch", RunMode::Task, news_fetch_command, url);
  r.add("social_fetch", RunMode::Task, social_fetch_command, url);
}

} // namespace brenvo
