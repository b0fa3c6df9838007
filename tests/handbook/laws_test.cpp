// The law texts against a fake of their repository on 127.0.0.1: the order
// of the downloads, each refusal with the stored set left as it was, and
// the all-or-nothing load.
#include "core/handbook/laws.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/service_peer.h"
#include "fakes/temp_folders.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using fake::Script;

// Runs during static initialization, before any test sends a request. Overwrite 0 keeps a NO_PROXY
// value already in the environment and still returns 0, so SetUp stops the tests only if setenv
// itself fails.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();
// The path in front of each file name. serve() adds it to make a route and asked() cuts the same
// number of characters off again, so both must go on using this constant.
constexpr const char* kRepo = "/brenvo-rp/dirudoz/main/";

// Cyrillic with CRLF line ends, as the repository keeps them.
const std::string kKoap = "[Articles]\r\n1=5.1|Превышение скорости|10.1|5 000 ₽\r\n";
// The third field is empty here and filled in kKoap, so both shapes of a row pass through the
// update and the load.
const std::string kUk = "[Articles]\r\n1=12.1|Кража||2 года\r\n";
const std::string kInfo = "# Задержание\r\nСтатья 7.1 | Основания:\r\n1. Пункт.\r\n";

// Takes the Script by value, so setting the content type leaves the caller's copy alone. The
// failure table calls this a second time for one name and relies on the later route taking over
// from the one serve_all() set.
void serve(fake::ServicePeer& peer, const std::string& name, Script s) {
  s.content_type = "text/plain; charset=utf-8";
  peer.route("GET", kRepo + name, std::move(s));
}

void serve_all(fake::ServicePeer& peer, const std::string& koap, const std::string& uk,
               const std::string& info) {
  serve(peer, "koap.ini", Script{200, koap});
  serve(peer, "uk.ini", Script{200, uk});
  serve(peer, "info.txt", Script{200, info});
}

// The file names asked for, in order.
std::vector<std::string> asked(const fake::ServicePeer& peer) {
  std::vector<std::string> out;
  // Strips the prefix by its length without comparing it: "/brenvo-rp/dirudoz/main/uk.ini" gives
  // "uk.ini".
  for (const auto& r : peer.requests())
    out.push_back(r.path.substr(std::string(kRepo).size()));
  return out;
}

class LawTextsTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  fake::ServicePeer peer;
  fake::FakeApp app;

  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs against a peer that is not
    // listening.
    ASSERT_TRUE(kNoProxy && peer.running());
    ASSERT_TRUE(register_core_commands());
    // A trailing slash on the base is not doubled.
    set_test_endpoints(nlohmann::json{{"lawTextsBase", peer.root() + "/brenvo-rp/dirudoz/"}}.dump());
  }
  // The override outlives the fixture object, so it is cleared here or the next test would still
  // point at this test's peer.
  void TearDown() override { set_test_endpoints(std::nullopt); }

  std::string dir() const { return folders.data_dir() + "/dirudoz"; }
  // Writes the files directly instead of through an update, so a test can start from contents that
  // an update would refuse.
  void seed(const std::string& koap, const std::string& uk, const std::string& info) {
    fs::create_directories(dir());
    fake::write_file(dir() + "/koap.ini", koap);
    fake::write_file(dir() + "/uk.ini", uk);
    fake::write_file(dir() + "/info.txt", info);
  }
  // NAME=TEXT of every entry of the folder, sorted.
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    // Takes in whatever the folder holds, not just the three known names, so a stray file makes a
    // comparison fail. Directory order is unspecified, hence the sort below.
    for (const auto& e : fs::directory_iterator(dir()))
      out.push_back(e.path().filename().string() + "=" + fake::read_file(e.path().string()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string answer_of(const std::string& koap, const std::string& uk, const std::string& info) {
  // ordered_json keeps the order koap, uk, info. Plain json would sort the keys and put info
  // first, and the text comparison would fail.
  return nlohmann::ordered_json{{"koap", koap}, {"uk", uk}, {"info", info}}.dump();
}

TEST_F(LawTextsTest, UpdateStoresTheThreeTextsAndLoadAnswersThem) {
  serve_all(peer, kKoap, kUk, kInfo);
  auto a = fake::invoke_and_wait(app, "dirudoz_update");
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.text, answer_of(kKoap, kUk, kInfo));
  EXPECT_EQ(asked(peer), (std::vector<std::string>{"koap.ini", "uk.ini", "info.txt"}));
  for (const auto& r : peer.requests())
    EXPECT_EQ(r.header("User-Agent"), "BRENVO-Launcher") << r.path;
  // Byte for byte, CRLF kept, and no temporary left beside them.
  EXPECT_EQ(stored(), (std::vector<std::string>{"info.txt=" + kInfo, "koap.ini=" + kKoap,
                                                "uk.ini=" + kUk}));
  // The load is asked through its own command after the update, so it shows that the stored files
  // give the same answer as the download did.
  auto loaded = fake::invoke_and_wait(app, "dirudoz_load", {}, fake::kAtOnce);
  EXPECT_EQ(loaded.pair(), std::make_pair(true, answer_of(kKoap, kUk, kInfo)));
}

TEST_F(LawTextsTest, InvalidBytesAreStoredAsReplacementAndLoadAgain) {
  // 0xFF cannot occur in UTF-8. The update turns it into U+FFFD, the bytes EF BF BD, before
  // storing; kept raw, it would make the later load answer null, as the "not UTF-8" case below
  // shows.
  serve_all(peer, "[Articles]\n1=5.1|\xFF|-\n", kUk, kInfo);
  auto a = fake::invoke_and_wait(app, "dirudoz_update");
  ASSERT_TRUE(a.ok) << a;
  const std::string koap = "[Articles]\n1=5.1|\xEF\xBF\xBD|-\n";
  EXPECT_EQ(fake::read_file(dir() + "/koap.ini"), koap);
  auto loaded = fake::invoke_and_wait(app, "dirudoz_load", {}, fake::kAtOnce);
  EXPECT_EQ(loaded.pair(), std::make_pair(true, answer_of(koap, kUk, kInfo)));
}

TEST_F(LawTextsTest, EachFailureLeavesTheStoredSetAndStopsTheDownloads) {
  Script stall{200, kUk};
  stall.fault = Script::Fault::StallAfterHeaders;
  Script cut{200, kKoap};
  cut.fault = Script::Fault::CutOff;
  // Stalling and closing early both happen after the headers have arrived, so the two cases share
  // this one error about the body.
  constexpr const char* kBody = "request or response body error";
  // Each row replaces one good file with a failing one. The expected requests end at the failing
  // name, because nothing may be fetched after a refusal.
  struct Case {
    const char* what;
    std::string failing_name;
    Script failing;
    std::string error;
    std::vector<std::string> asked;
  } cases[] = {
      {"uk 404", "uk.ini", Script{404, "нет такого файла"}, "HTTP 404 Not Found",
       {"koap.ini", "uk.ini"}},
      {"9-byte info", "info.txt", Script{200, "123456789"}, "Пустой ответ сервера",
       {"koap.ini", "uk.ini", "info.txt"}},
      {"status 599", "koap.ini", Script{599, kKoap}, "HTTP 599 <unknown status code>",
       {"koap.ini"}},
      {"stall past the time-out", "uk.ini", stall, kBody, {"koap.ini", "uk.ini"}},
      {"short body, then close", "koap.ini", cut, kBody, {"koap.ini"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed("[Articles]\nстарый текст\n", "старый уголовный", "старые подсказки");
    const auto before = stored();
    // A new peer for each case keeps its request list and its failing route apart from the other
    // rows.
    fake::ServicePeer repo;
    ASSERT_TRUE(repo.running());
    serve_all(repo, kKoap, kUk, kInfo);
    serve(repo, c.failing_name, c.failing);
    // Calls the function itself, with a base that has no trailing slash, while the fixture's base
    // has one; both must lead to the same paths.
    auto r = law_texts_update(LawSource{repo.root() + "/brenvo-rp/dirudoz", 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(asked(repo), c.asked);
    // In the info.txt row koap and uk have already arrived intact when the third is refused, so
    // the files must not be replaced one by one as they come in.
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(LawTextsTest, LoadAnswersAllThreeOrNull) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> spoil;
  } cases[] = {
      {"only two files", [](const std::string& d) { fs::remove(d + "/info.txt"); }},
      {"a folder for a file",
       [](const std::string& d) {
         fs::remove(d + "/uk.ini");
         fs::create_directory(d + "/uk.ini");
       }},
      {"not UTF-8", [](const std::string& d) { fake::write_file(d + "/uk.ini", "[Articles]\n\xFF\n"); }},
      {"9 bytes", [](const std::string& d) { fake::write_file(d + "/info.txt", "123456789"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One case leaves a folder named uk.ini, which seed() could not write over, so each case
    // starts without the data folder.
    fs::remove_all(dir());
    seed(kKoap, kUk, kInfo);
    c.spoil(dir());
    auto a = fake::invoke_and_wait(app, "dirudoz_load", {}, fake::kAtOnce);
    // An unusable set is not an error: the command succeeds and answers null, even when two of the
    // three files are fine.
    EXPECT_EQ(a.pair(), std::make_pair(true, std::string("null")));
  }
  fs::remove_all(dir());
  EXPECT_EQ(fake::invoke_and_wait(app, "dirudoz_load", {}, fake::kAtOnce).text, "null");
  // Ten bytes is the shortest text that loads; the nine-byte info.txt above gives null.
  seed(kKoap, kUk, "1234567890");
  EXPECT_EQ(fake::invoke_and_wait(app, "dirudoz_load", {}, fake::kAtOnce).text,
            answer_of(kKoap, kUk, "1234567890"));
}

} // namespace
} // namespace brenvo
