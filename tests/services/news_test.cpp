// News feed and community counters against the fake peer standing in for
// the maker's endpoints and the three networks, plus the counter parsers.
#include "core/services/news.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include "brenvo/build_config.h"
#include "core/app/endpoints.h"
#include "fakes/service_peer.h"
#include "fakes/subprocess.h"

namespace brenvo {
namespace {

using fake::Script;
using nlohmann::json;

// With overwrite 0, a NO_PROXY already in the environment is kept and setenv still returns 0, so
// the flag is false only when the variable could not be set.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
// The User-Agent that the social_fetch requests must carry, letter for letter. news_fetch sends
// none.
constexpr const char* kUa = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

// One fake peer plays the maker's endpoint and all three networks, which are told apart by path
// alone. A test sets the peer's routes, calls a fetch with cfg, then checks the result, the
// requests the peer saw and the lines logged.
class NewsTest : public ::testing::Test {
protected:
  fake::ServicePeer peer;
  ServiceConfig cfg;
  std::mutex mu;
  std::vector<std::string> lines;

  void SetUp() override {
    ASSERT_TRUE(kNoProxy && peer.running());
    cfg.telegram_web = cfg.discord_web = cfg.vk_web = peer.root();
    cfg.telegram_channel = "brenvo_tg";
    cfg.discord_invite = "brenvoinv";
    cfg.vk_name = "brenvo_vk";
    // A stalled or silent peer is waited for until the time-out, so one second keeps those tests
    // short.
    cfg.news_timeout_s = cfg.social_timeout_s = 1;
    cfg.log_line = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(line);
    };
  }
  std::string url(const std::string& path) const { return peer.root() + path; }

  // The three networks' pages, each giving a count.
  void networks(const std::string& tg, const std::string& discord, const std::string& vk) {
    peer.route("GET", "/s/brenvo_tg", Script::html(200, tg));
    peer.route("GET", "/api/v9/invites/brenvoinv?with_counts=true", Script::json(200, discord));
    peer.route("GET", "/brenvo_vk", Script::html(200, vk));
  }
  void default_networks() {
    networks(R"(<div class="tgme_header_counter">812 subscribers</div>)",
             R"({"approximate_member_count":540})",
             R"({"screen_name":"brenvo_vk","members_count":1500})");
  }
};

// ---- News -------------------------------------------------------------------

// The page asks for the maker's addresses; a test build's overridden service
// root takes their place, so the desktop window's fetches reach the fakes.
TEST_F(NewsTest, AddressesUnderTheBuildsServiceRootGoToTheOverriddenOne) {
  const std::string own = build::kApiRoot;
  const std::string file = ::testing::TempDir() + "/news-endpoints.json";
  fake::write_file(file, R"({"apiRoot":")" + peer.root() + R"("})");
  ASSERT_EQ(::setenv("BRENVO_TEST_ENDPOINTS", file.c_str(), 1), 0);
  // The root is replaced only where it ends at a slash, a question mark or the end of the address.
  // The .example.org and evil rows begin with the same characters but name something else, so they
  // stay as given, as do a foreign address and the empty one.
  const std::pair<std::string, std::string> cases[] = {
      {own + "/api/telegram/posts?limit=12", peer.root() + "/api/telegram/posts?limit=12"},
      {own + "?x=1", peer.root() + "?x=1"},
      {own, peer.root()},
      {own + ".example.org/api", own + ".example.org/api"},
      {own + "evil/api", own + "evil/api"},
      {"https://t.me/brenvo", "https://t.me/brenvo"},
      {"", ""},
  };
  for (const auto& [given, want] : cases)
    EXPECT_EQ(endpoint_rebased(given), want) << given;
  peer.route("GET", "/api/telegram/posts?limit=12", Script::json(200, R"({"posts":[]})"));
  EXPECT_EQ(news_fetch(endpoint_rebased(own + "/api/telegram/posts?limit=12"), cfg),
            json::parse(R"({"posts":[]})"));
  ::unsetenv("BRENVO_TEST_ENDPOINTS");
  // With the variable gone the built-in root holds again at once, so the override must not be
  // remembered from the earlier calls.
  EXPECT_EQ(endpoint_rebased(own + "/api/telegram/posts?limit=12"),
            own + "/api/telegram/posts?limit=12");
}

// A missing address and an empty one mean the same: a null result with nothing sent.
TEST_F(NewsTest, NoUrlNoRequest) {
  EXPECT_TRUE(news_fetch(std::nullopt, cfg).is_null());
  EXPECT_TRUE(news_fetch(std::string(), cfg).is_null());
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(NewsTest, PassesAnyJsonThroughWithKeysInByteOrder) {
  // The keys arrive out of order. nlohmann::json keeps objects sorted by byte, so dump() gives
  // channel before posts, and Z (0x5A) before title (0x74).
  Script feed = Script::json(200, R"({"posts":[],"channel":{"title":"A","Z":1}})");
  feed.chunked = true;
  peer.route("GET", "/api/telegram/posts?limit=12", feed);
  EXPECT_EQ(news_fetch(url("/api/telegram/posts?limit=12"), cfg).dump(),
            R"({"channel":{"Z":1,"title":"A"},"posts":[]})");
  // The status is not looked at.
  peer.route("GET", "/missing", Script::json(404, R"({"error":"x"})"));
  EXPECT_EQ(news_fetch(url("/missing"), cfg).dump(), R"({"error":"x"})");
  EXPECT_TRUE(lines.empty());
  for (const auto& r : peer.requests())
    EXPECT_EQ(r.header("User-Agent"), "") << r.path;
}

// In each case the peer did begin an answer, and that keeps the log empty. A request that gets no
// answer at all does leave a line, as the next test shows.
TEST_F(NewsTest, UnusableBodiesAreNullWithoutALine) {
  Script cut = Script::json(200, R"({"posts":[1,2,3,4,5,6,7,8,9]})");
  cut.fault = Script::Fault::CutOff;
  Script stall = Script::json(200, "{}");
  // The headers arrive and the body does not, so the one-second time-out strikes after the answer
  // has begun.
  stall.fault = Script::Fault::StallAfterHeaders;
  // 200 nested arrays are well-formed JSON, so the null can come only from a bound on nesting.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const Script& s :
       {Script::html(200, "<html>news</html>"), cut, stall, Script::json(200, deep)}) {
    peer.route("GET", "/news", s);
    EXPECT_TRUE(news_fetch(url("/news"), cfg).is_null()) << s.body;
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(NewsTest, UnsentRequestLeavesOneLine) {
  std::string target;
  {
    fake::ServicePeer gone; // closed again at once: its port refuses
    target = gone.root() + "/api/telegram/posts?limit=12";
  }
  EXPECT_TRUE(news_fetch(target, cfg).is_null());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[launcher] новости не загрузились: error sending request for url (" + target + ")\n");
  // A peer that accepts and never answers: the time-out before any answer counts as unsent.
  Script silent = Script::json(200, "{}");
  silent.fault = Script::Fault::NeverAnswer;
  peer.route("GET", "/silent", silent);
  EXPECT_TRUE(news_fetch(url("/silent"), cfg).is_null());
  // The total for both requests: one line from the refused port, one from the silent peer.
  EXPECT_EQ(lines.size(), 2u);
}

// ---- Community counters --------------------------------------------------------

TEST_F(NewsTest, EndpointOkTrueIsAnsweredWithVkFromTheNetwork) {
  // All three networks are ready to answer, so the zero hits below mean that Telegram and Discord
  // were not asked.
  default_networks();
  peer.route(
      "GET", "/api/social",
      Script::json(200, R"({"ok":true,"items":{"telegram":{"count":900,"kind":"subscribers"}}})"));
  // Telegram keeps the endpoint's 900, not the 812 of its page, and Discord, which the endpoint
  // left out, is not added. Only vk comes from the network.
  EXPECT_EQ(social_fetch(url("/api/social"), cfg).dump(),
            R"({"items":{"telegram":{"count":900,"kind":"subscribers"},)"
            R"("vk":{"count":1500,"kind":"subscribers"}},"ok":true})");
  EXPECT_EQ(peer.hits("/s/brenvo_tg"), 0u);
  EXPECT_EQ(peer.hits("/api/v9/invites/brenvoinv"), 0u);
  EXPECT_EQ(peer.hits("/brenvo_vk"), 1u);
  for (const auto& r : peer.requests())
    EXPECT_EQ(r.header("User-Agent"), kUa) << r.path;
}

TEST_F(NewsTest, EndpointNotOkFallsBackToTheNetworks) {
  default_networks();
  // Built from the three pages alone. Keys are in byte order, and Discord counts members where the
  // other two count subscribers.
  const std::string built = R"({"items":{"discord":{"count":540,"kind":"members"},)"
                            R"("telegram":{"count":812,"kind":"subscribers"},)"
                            R"("vk":{"count":1500,"kind":"subscribers"}},"ok":true})";
  // ok has to be the boolean true at the top of an object. Absent, the string "true", false, an
  // object inside an array and a page that is not JSON all lead to the same fallback.
  for (const char* doc : {R"({"items":{}})", R"({"ok":"true","items":{}})", R"({"ok":false})",
                          R"([{"ok":true}])", "<html>"}) {
    peer.route("GET", "/api/social", Script::json(200, doc));
    EXPECT_EQ(social_fetch(url("/api/social"), cfg).dump(), built) << doc;
  }
  // Unreachable endpoint, and no endpoint at all.
  EXPECT_EQ(social_fetch(url("/nothing-here-404"), cfg).dump(), built);
  EXPECT_EQ(social_fetch(std::nullopt, cfg).dump(), built);
}

TEST_F(NewsTest, CountsThatCannotBeReadAreNull) {
  // A count of 0 is treated like a missing one. The item stays with a null count and ok is still
  // true, so a reader of the answer must expect null.
  networks(R"(<b class="tgme_header_counter">0</b>)", R"({"approximate_member_count":0})",
           "<html>no counter</html>");
  EXPECT_EQ(social_fetch(std::nullopt, cfg).dump(),
            R"({"items":{"discord":{"count":null,"kind":"members"},)"
            R"("telegram":{"count":null,"kind":"subscribers"},)"
            R"("vk":{"count":null,"kind":"subscribers"}},"ok":true})");
}

TEST(SocialMerge, ItemsShapes) {
  struct Row {
    const char* doc;
    std::optional<uint64_t> vk;
    const char* want;
  };
  // A null items becomes an object so that vk can be put in, and an existing vk is replaced whole,
  // its kind "x" included. An array, a string or a missing items is left as it was, and without a
  // count even a null items stays.
  const Row rows[] = {
      {R"({"ok":true,"items":null})", 7,
       R"({"items":{"vk":{"count":7,"kind":"subscribers"}},"ok":true})"},
      {R"({"ok":true,"items":{"vk":{"count":1,"kind":"x"}}})", 7,
       R"({"items":{"vk":{"count":7,"kind":"subscribers"}},"ok":true})"},
      {R"({"ok":true,"items":[1]})", 7, R"({"items":[1],"ok":true})"},
      {R"({"ok":true,"items":"x"})", 7, R"({"items":"x","ok":true})"},
      {R"({"ok":true})", 7, R"({"ok":true})"},
      {R"({"ok":true,"items":null})", std::nullopt, R"({"items":null,"ok":true})"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(merge_vk_count(json::parse(row.doc), row.vk).dump(), row.want) << row.doc;
}

TEST(CounterParse, Telegram) {
  struct Row {
    const char* page;
    std::optional<uint64_t> count;
  };
  // Blanks after the tag are skipped and digits are read up to the first other character, so 12.3K
  // gives 12 and 1 234 gives 1. Zero, no digits and a number beyond 64 bits (twenty nines) give no
  // count.
  const Row rows[] = {
      {R"(<div class="tgme_header_counter">812 subscribers</div>)", 812},
      {R"(<div class="tgme_header_counter">12.3K subscribers</div>)", 12},
      {R"(<div class="tgme_header_counter">1 234 subscribers</div>)", 1},
      {"<div class=\"tgme_header_counter\">\xC2\xA0\xE2\x80\x83 42 </div>", 42}, // Unicode blanks
      {R"(<div class="tgme_header_counter">0</div>)", std::nullopt},
      {R"(<div class="tgme_header_counter">subscribers</div>)", std::nullopt},
      {R"(<div class="tgme_header_counter">99999999999999999999</div>)", std::nullopt},
      {R"(<div class="tgme_header_counter">77)", 77},   // no "<" after: up to the end
      {"<div class=tgme_header_counter", std::nullopt}, // no ">"
      {"<div>812</div>", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(telegram_counter_parse(row.page), row.count) << row.page;
}

TEST(CounterParse, Discord) {
  struct Row {
    const char* doc;
    std::optional<uint64_t> count;
  };
  const Row rows[] = {
      {R"({"approximate_member_count":540})", 540},
      {R"({"approximate_member_count":0})", std::nullopt},
      {R"({"approximate_member_count":-3})", std::nullopt},
      {R"({"approximate_member_count":5.5})", std::nullopt},
      {R"({"approximate_member_count":"540"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(discord_member_count(json::parse(row.doc)), row.count) << row.doc;
}

TEST(CounterParse, VkWindow) {
  const std::string anchor = R"("screen_name":"brenvo_vk")";
  // Longer than the 4000-byte window that starts at the anchor, so a counter behind it is out of
  // reach.
  const std::string filler(4100, 'x');
  struct Row {
    std::string page;
    std::optional<uint64_t> count;
  };
  // The counter is looked for first in the window after the anchor, then in the whole page. So 20
  // beats the earlier 10, yet 10 is taken when 20 lies behind the filler. Digits must follow the
  // colon directly, and zero or overflow gives no count.
  const Row rows[] = {
      {"{" + anchor + R"(,"members_count":1500})", 1500},
      {R"({"members_count":10},{)" + anchor + R"(,"members_count":20})", 20},         // window wins
      {R"({"members_count":10},{)" + anchor + filler + R"("members_count":20})", 10}, // beyond it
      {R"({"members_count":33})", 33},                                                // no anchor
      {R"({"screen_name": "brenvo_vk","members_count":44})", 44},  // spaced anchor: whole page
      {"{" + anchor + R"(,"members_count": 1500})", std::nullopt}, // blank before the digits
      {"{" + anchor + R"(,"members_count":0})", std::nullopt},
      {"{" + anchor + R"(,"members_count":99999999999999999999})", std::nullopt},
      {"{" + anchor + "}", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(vk_members_parse(row.page, "brenvo_vk"), row.count) << row.page.substr(0, 80);

  // The window ends inside a two-byte character: still read, nothing breaks.
  std::string page =
      anchor + std::string(4000 - anchor.size() - 1, 'x') + "\xD0\x96" + R"("members_count":5)";
  // The anchor has 25 bytes and 3974 x's follow, so the character's first byte sits at index 3999,
  // the last in the window. The counter lies beyond, and the whole page gives 5.
  EXPECT_EQ(vk_members_parse(page, "brenvo_vk"), 5u);
  std::string inside = anchor + R"("members_count":6)" + std::string(4000, 'x');
  // The split character is put at the same place, but here the counter lies inside the window, so
  // the cut piece itself is what gets read.
  inside[3999] = '\xD0';
  inside[4000] = '\x96';
  EXPECT_EQ(vk_members_parse(inside, "brenvo_vk"), 6u);
}

} // namespace
} // namespace brenvo
