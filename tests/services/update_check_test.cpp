/*
 * Exercises the launcher's self-update against a fake HTTP service, from reading the manifest to
 * starting a second copy that is told to do the swap. The fixture writes an old build to a
 * temporary folder, points the process-wide test endpoints at the fake service, and hands the
 * update code a host whose executable path and spawn are lambdas. Tests offer a signed manifest
 * and a build, run the check or the install, then compare the answer, progress events, files on
 * disk, installed record and recorded spawn. Tests that loop over cases share one fixture, so they
 * reset or reseed whatever state their assertions depend on.
 */
#include "core/services/update_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/services/release_verify.h"
#include "core/services/update.h"
#include "fakes/fake_app.h"
#include "fakes/launcher_service.h"
#include "fakes/release_signer.h"
#include "fakes/service_peer.h"
#include "fakes/temp_folders.h"

namespace {

namespace fs = std::filesystem;
using fake::LauncherService;
using nlohmann::json;
using FileMode = LauncherService::FileMode;

// Runs during static initialisation, before any test body, so requests to the loopback address
// skip a configured proxy. The last argument 0 keeps a NO_PROXY already set in the environment,
// and setenv still returns 0 then.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();

// A file that cannot be opened also gives an empty string, so an empty result alone does not tell
// a missing file from an empty one.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kOldBuild = "old build of the launcher";
// 300 * 1024 + 9 = 307209 bytes. The content differs from kOldBuild, so the digests differ and a
// manifest signed for it counts as newer than the running executable.
const std::string kNewBuild = std::string(300 * 1024, 'n') + "new build";

// A stand-in executable in a folder whose name needs quoting in a shell, a
// recorded second-copy start, the data folder and the fake service.
class UpdateTest : public testing::Test {
protected:
  // A failed ASSERT here makes gtest skip the test body. The folder has to exist before the stream
  // opens, because ofstream does not create directories and would silently write nothing.
  void SetUp() override {
    ASSERT_TRUE(kNoProxy);
    ASSERT_TRUE(service_.running());
    dir_ = folders_.root + "/Brenvo \"Launcher\"";
    fs::create_directories(dir_);
    exe_ = dir_ + "/Launcher.exe";
    std::ofstream(exe_, std::ios::binary) << kOldBuild;
    // The lambda reads exe_fails_ and exe_ at call time, so a test can flip the flag after SetUp
    // and change the next call.
    host_.current_exe = [this]() -> brenvo::Result<std::string> {
      if (exe_fails_)
        return brenvo::err("no executable path (os error 2)");
      return exe_;
    };
    // The call is recorded before the failure flag is looked at, so spawned_ shows an attempted
    // start even when the start fails.
    host_.spawn = [this](const std::string& exe,
                         const std::vector<std::string>& args) -> brenvo::Status {
      spawned_.push_back(exe);
      spawned_.insert(spawned_.end(), args.begin(), args.end());
      if (spawn_fails_)
        return brenvo::err("Permission denied (os error 13)");
      return {};
    };
    use_key(signer_.pubkey());
  }
  // The endpoints are set through a free function and outlive the fixture object, so they are
  // cleared here to keep one test's service address and key out of the next.
  void TearDown() override { brenvo::set_test_endpoints(std::nullopt); }

  // Writes both settings each time. Leaving out root therefore also points the code back at the
  // fake service, which undoes an earlier call that named another address.
  void use_key(const std::string& key, const std::string& root = {}) {
    brenvo::set_test_endpoints(
        json({{"apiRoot", root.empty() ? service_.root() : root}, {"releasePubkey", key}}).dump());
  }
  // The manifest and the served bytes are set independently, and nothing here checks that they
  // agree. That lets a test sign one build and serve it truncated, altered or with another status
  // through mode.
  void offer(const json& manifest, std::string build = kNewBuild,
             FileMode mode = FileMode::Length) {
    service_.set_manifest(manifest.dump());
    service_.set_build(std::move(build), mode);
  }
  std::string download_path() const { return dir_ + "/BRENVO-update.exe"; }
  std::optional<brenvo::Installed> record() const { return brenvo::installed_read(); }
  // The (stage, pct, done) of every "update:progress" event.
  std::vector<std::tuple<std::string, unsigned, bool>> progress() {
    // Checks each event as it collects it: the name must match and the payload must have exactly
    // these three keys. An extra field in the payload therefore fails every test that calls this.
    std::vector<std::tuple<std::string, unsigned, bool>> out;
    for (auto& [name, payload] : app_.events_copy()) {
      EXPECT_EQ(name, "update:progress");
      EXPECT_EQ(fake::keys(payload), (std::vector<std::string>{"done", "pct", "stage"}));
      out.emplace_back(payload["stage"].get<std::string>(), payload["pct"].get<unsigned>(),
                       payload["done"].get<bool>());
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the temporary folders exist
  // before the service and the host, and outlive both.
  fake::TempFolders folders_;
  LauncherService service_;
  fake::ReleaseSigner signer_;
  fake::FakeApp app_;
  brenvo::UpdateHost host_;
  std::string dir_, exe_;
  bool exe_fails_ = false, spawn_fails_ = false;
  // One flat list: the program first, then its arguments. A second spawn is appended with no
  // separator, so a test that installs twice has to clear it in between.
  std::vector<std::string> spawned_;
};

// --- The check ---

TEST_F(UpdateTest, CheckWhenTheServiceFails) {
  // Compared as text, so an additional key or a changed key order fails too. All the failures
  // below must give this same answer, whether the connection, the status or the body is at fault.
  const std::string expected = R"({"available":false,"current":"1.2.7","newer":false})";
  use_key(signer_.pubkey(), "http://127.0.0.1:1"); // nothing listens there
  EXPECT_EQ(brenvo::app_update_check_with(host_).dump(), expected) << "unreachable";
  use_key(signer_.pubkey());
  for (auto mode :
       {LauncherService::ManifestMode::Missing, LauncherService::ManifestMode::ServerError}) {
    service_.set_manifest("{}", mode);
    EXPECT_EQ(brenvo::app_update_check_with(host_).dump(), expected) << int(mode);
  }
  service_.set_manifest("{\"available\":true,");
  EXPECT_EQ(brenvo::app_update_check_with(host_).dump(), expected) << "not JSON";
  // Nested past any sensible manifest: the page would get it back whole.
  service_.set_manifest(std::string(100000, '[') + std::string(100000, ']'));
  // The brackets are balanced, so this is well-formed JSON of 100000 levels. It is the depth that
  // must be refused, not the syntax.
  EXPECT_EQ(brenvo::app_update_check_with(host_).dump(), expected) << "too deep";
}

// A service that takes the request and never answers: at the end of the
// bound (shortened here; the shipped one is 15 s) the check answers the
// failure manifest, which the page tells as "Обновлений нет".
TEST_F(UpdateTest, CheckTimesOutOnAServiceThatNeverAnswers) {
  fake::ServicePeer peer;
  ASSERT_TRUE(peer.running());
  fake::Script silent;
  silent.fault = fake::Script::Fault::NeverAnswer;
  peer.route("GET", "/tiskel/api/launcher", silent);
  // The root is the silent peer, not service_, and the bound is cut to 2 seconds so that the test
  // does not wait the full time.
  brenvo::set_test_endpoints(json({{"apiRoot", peer.root()},
                                   {"releasePubkey", signer_.pubkey()},
                                   {"updateCheckTimeoutSeconds", 2}})
                                 .dump());
  EXPECT_EQ(brenvo::update_check_timeout_seconds(), 2u);
  EXPECT_EQ(brenvo::app_update_check_with(host_).dump(),
            R"({"available":false,"current":"1.2.7","newer":false})");
  EXPECT_EQ(peer.hits("/tiskel/api/launcher"), 1u); // it was asked, and went unanswered
}

// The shipped bound is 15 s; a test build's override may only shorten it.
TEST_F(UpdateTest, CheckBoundIs15Seconds) {
  EXPECT_EQ(brenvo::kUpdateCheckTimeoutSeconds, 15u);
  EXPECT_EQ(brenvo::update_check_timeout_seconds(), 15u);
  // One value below the range, one above it and one of the wrong type. Each falls back to 15 and
  // is not clamped to the nearest allowed value, while the test above shows that 2 is accepted.
  for (const char* over :
       {R"({"updateCheckTimeoutSeconds":0})", R"({"updateCheckTimeoutSeconds":30})",
        R"({"updateCheckTimeoutSeconds":"1"})"}) {
    brenvo::set_test_endpoints(over);
    EXPECT_EQ(brenvo::update_check_timeout_seconds(), 15u) << over;
  }
}

// The launcher's own "current" and "newer" replace those the service sent, even one of the wrong
// type such as "yes". The other fields, nested ones included, come back unchanged.
TEST_F(UpdateTest, CheckPassesTheManifestThrough) {
  json m = signer_.manifest("1.3.0", kNewBuild);
  m["notes"] = {{"z", 1}, {"a", "Исправления"}};
  m["current"] = "9.9.9";
  m["newer"] = "yes";
  offer(m);
  json got = brenvo::app_update_check_with(host_);
  EXPECT_EQ(got["current"], "1.2.7");
  EXPECT_EQ(got["newer"], true);
  EXPECT_EQ(got["notes"], m["notes"]);
  EXPECT_EQ(got["version"], "1.3.0");
  // Keys come out sorted, so "a" leads inside notes although "z" was put in first.
  EXPECT_EQ(got.dump().find(R"({"available":true,"current":"1.2.7","newer":true,"notes":{"a")"), 0u)
      << got.dump();

  // Valid JSON that is not an object is returned as it is, with no "current" or "newer" added.
  // That differs from unparsable text, which gives the failure manifest.
  for (const char* text : {"[1,{\"b\":2,\"a\":1}]", "\"text\"", "42"}) {
    service_.set_manifest(text);
    EXPECT_EQ(brenvo::app_update_check_with(host_), json::parse(text)) << text;
  }
}

TEST_F(UpdateTest, CurrentComesFromTheRecord) {
  // The version is trimmed on its way through the record. The digest "ABC" is not that of the
  // executable, yet the recorded version is still reported, so "current" does not depend on the
  // two matching.
  brenvo::installed_write(" 1.2.9 ", "ABC");
  json got = brenvo::update_info(json::object(), host_);
  EXPECT_EQ(got, json({{"current", "1.2.9"}, {"newer", false}}));
}

// The rule in the table: newer needs "available" to be the boolean true, a non-empty string digest
// that differs from the executable's, and a usable key. Letter case in the digest is ignored. The
// version plays no part, so 0.1.0 with another digest is still newer than 1.2.7. Spaces are not
// trimmed before the emptiness test, so "   " counts as a different digest.
TEST_F(UpdateTest, NewerTable) {
  const std::string own = brenvo::sha256_digest(kOldBuild);
  std::string own_upper = own;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (auto& c : own_upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = brenvo::sha256_digest("another build");
  struct Case {
    const char* label;
    json manifest;
    bool key;
    bool newer;
  } cases[] = {
      {"available as a string", {{"available", "true"}, {"sha256", other}}, true, false},
      {"available missing", {{"sha256", other}}, true, false},
      {"available false", {{"available", false}, {"sha256", other}}, true, false},
      {"sha256 missing", {{"available", true}}, true, false},
      {"sha256 empty", {{"available", true}, {"sha256", ""}}, true, false},
      {"sha256 not a string", {{"available", true}, {"sha256", 5}}, true, false},
      {"own digest in upper case", {{"available", true}, {"sha256", own_upper}}, true, false},
      {"other digest, same version",
       {{"available", true}, {"sha256", other}, {"version", "1.2.7"}},
       true,
       true},
      {"older version, other digest",
       {{"available", true}, {"sha256", other}, {"version", "0.1.0"}},
       true,
       true},
      {"spaces only", {{"available", true}, {"sha256", "   "}}, true, true},
      {"no usable key", {{"available", true}, {"sha256", other}}, false, false},
  };
  for (const auto& c : cases) {
    use_key(c.key ? signer_.pubkey() : "");
    json got = brenvo::update_info(c.manifest, host_);
    EXPECT_EQ(got["newer"], c.newer) << c.label;
    EXPECT_EQ(got["current"], "1.2.7") << c.label;
  }
  // An executable that cannot be read is another build.
  exe_fails_ = true;
  // The last row left the launcher with no usable key, which alone would force newer to false. The
  // key has to be restored for the unreadable executable to decide the result.
  use_key(signer_.pubkey());
  EXPECT_EQ(brenvo::update_info({{"available", true}, {"sha256", own}}, host_)["newer"], true);
}

// --- The download and hand-over ---

TEST(UpdateDownloadPct, Rule) {
  // The download fills 0 to 90 percent of the bar: received * 90 / total. With a total of 1000,
  // 300 bytes give 27. The remaining range is left to the later stages.
  for (uint64_t received = 0, i = 0; i <= 10; ++i, received += 100)
    EXPECT_EQ(brenvo::update_download_pct(received, 1000), 9 * i) << received;
  // 999 * 90 / 1000 is 89.91, rounded down to 89, so 90 is not shown until the last byte is in.
  // More bytes than announced stay at 90.
  EXPECT_EQ(brenvo::update_download_pct(999, 1000), 89u);
  EXPECT_EQ(brenvo::update_download_pct(5000, 1000), 90u);
  // Without a total there is nothing to divide by, so the figure is a constant 10. A total of zero
  // is treated the same way.
  EXPECT_EQ(brenvo::update_download_pct(5000, std::nullopt), 10u);
  EXPECT_EQ(brenvo::update_download_pct(5000, 0), 10u);
}

TEST_F(UpdateTest, InstallHandsOver) {
  // With a length the percentage can climb; chunked transfer announces none. The second pass also
  // finds the first pass's file at the download path and must replace it.
  for (auto mode : {FileMode::Length, FileMode::Chunked}) {
    app_.events.clear();
    spawned_.clear();
    app_.exit_code.reset();
    offer(signer_.manifest(" 1.3.0 ", kNewBuild), kNewBuild, mode);
    auto done = brenvo::app_update_install_with(app_, host_);
    ASSERT_TRUE(done) << done.error();

    auto events = progress();
    // Five is the opening event, at least one event during the transfer, and the three closing
    // stages.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events.front(), std::make_tuple(std::string("Скачивание"), 0u, false));
    const size_t n = events.size();
    EXPECT_EQ(events[n - 3], std::make_tuple(std::string("Проверка"), 92u, false));
    EXPECT_EQ(events[n - 2], std::make_tuple(std::string("Установка"), 96u, false));
    EXPECT_EQ(events[n - 1], std::make_tuple(std::string("Перезапуск"), 100u, true));
    unsigned last = 0;
    // Skips the opening event and the last three. With n = 5 only i = 1 is visited, since 2 + 3 is
    // not below 5.
    for (size_t i = 1; i + 3 < n; ++i) {
      auto [stage, pct, fin] = events[i];
      EXPECT_EQ(stage, "Скачивание");
      EXPECT_FALSE(fin);
      if (mode == FileMode::Chunked) {
        EXPECT_EQ(pct, 10u);
      } else {
        EXPECT_GE(pct, last);
        last = pct;
      }
    }
    if (mode == FileMode::Length) {
      // Progress must reach the end of the download range, not merely avoid going backwards.
      EXPECT_EQ(last, 90u);
    }

    EXPECT_EQ(slurp(download_path()), kNewBuild);
    struct stat st;
    ASSERT_EQ(::stat(download_path().c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps the permission bits. The execute bits
    // must be set for the file to be runnable once it is in place.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(slurp(exe_), kOldBuild) << "the swap is the second copy's work";
    // The manifest offered " 1.3.0 ", and the record holds it trimmed. The exact text also fixes
    // the key order, version before sha256.
    EXPECT_EQ(slurp(brenvo::installed_path()),
              R"({"version":"1.3.0","sha256":")" + brenvo::sha256_digest(kNewBuild) + "\"}");
    // The program started is the running executable itself, which also appears as the target after
    // --to. The downloaded file is passed after --from and is not what gets started.
    const std::vector<std::string> argv = {
        exe_, "--apply-update", "--from", download_path(), "--to", exe_};
    EXPECT_EQ(spawned_, argv);
    EXPECT_EQ(app_.exit_code, 0);
  }
}

// Opening the path for writing as it stands would go through the link and overwrite the victim
// file, so the link itself has to give way to a new regular file.
TEST_F(UpdateTest, PlantedLinkAtTheDownloadPathIsReplacedNotFollowed) {
  const std::string victim = folders_.root + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, download_path());
  offer(signer_.manifest("1.3.0", kNewBuild));
  ASSERT_TRUE(brenvo::app_update_install_with(app_, host_));
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(download_path()));
  EXPECT_EQ(slurp(download_path()), kNewBuild);
}

// The manifest is signed for a build of zero bytes, so a response without a body already matches
// its size and digest, and the install goes through.
TEST_F(UpdateTest, EmptyBuildWithAStatusWithoutBody) {
  for (auto mode : {FileMode::NoContent, FileMode::NotModified}) {
    offer(signer_.manifest("1.3.0", ""), "", mode);
    auto done = brenvo::app_update_install_with(app_, host_);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(slurp(download_path()), "");
  }
}

// The table's lambdas get an InstallFailures&, while the test body belongs to a class derived from
// it. C++ refuses protected access through a base reference there, so the members the rows need
// are made public here.
class InstallFailures : public UpdateTest {
public:
  using UpdateTest::offer;
  using UpdateTest::service_;
  using UpdateTest::signer_;
  using UpdateTest::use_key;
  // The edit runs after signing. Changing a signed field therefore leaves a stale signature,
  // unless the edit signs again, while dropping a field tests its absence.
  void offer_with(const std::function<void(json&)>& edit, FileMode mode = FileMode::Length,
                  const std::string& build = kNewBuild) {
    json m = signer_.manifest("1.3.0", build);
    edit(m);
    offer(m, build, mode);
  }
  bool& exe_fails() { return exe_fails_; }
  bool& spawn_fails() { return spawn_fails_; }
  std::string download() const { return download_path(); }
};

// The three flags tell how far the install got. In the table each one implies the one before it: a
// written file was recorded, and a recorded build was downloaded.
struct InstallFailure {
  const char* label;
  std::function<void(InstallFailures&)> arrange;
  std::string text; // "=" prefix: the start of the text
  bool downloads;   // the file route was asked
  bool recorded;    // installed.json names the offered build
  bool written;     // BRENVO-update.exe exists
};

TEST_F(InstallFailures, TableInCheckOrder) {
  // Rows follow the order of the checks: manifest, digest, key, signature, download, content,
  // record, executable path, file, spawn. The record is written before the last three, so those
  // failures leave it naming the offered build.
  const InstallFailure cases[] = {
      {"no manifest",
       [](InstallFailures& t) {
         t.service_.set_manifest("", LauncherService::ManifestMode::Missing);
       },
       "сборки нет", false, false, false},
      {"available false",
       [](InstallFailures& t) { t.offer_with([](json& m) { m["available"] = false; }); },
       "сборки нет", false, false, false},
      {"manifest is an array", [](InstallFailures& t) { t.service_.set_manifest("[true]"); },
       "сборки нет", false, false, false},
      {"sha256 missing",
       [](InstallFailures& t) { t.offer_with([](json& m) { m.erase("sha256"); }); },
       "у сборки нет контрольной суммы", false, false, false},
      {"no usable key",
       [](InstallFailures& t) {
         t.use_key("AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
         t.offer_with([](json&) {});
       },
       "лаунчер собран без ключа подписи: пересоберите с TISKEL_RELEASE_PUBKEY", false, false,
       false},
      {"no signature", [](InstallFailures& t) { t.offer_with([](json& m) { m.erase("sig"); }); },
       "сборка не подписана", false, false, false},
      {"signature not Base64",
       [](InstallFailures& t) {
         // "!" is outside the Base64 alphabet, so decoding fails and gives its own message,
         // distinct from a signature that decodes but does not verify.
         t.offer_with([](json& m) { m["sig"] = m["sig"].get<std::string>() + "!"; });
       },
       "битая подпись", false, false, false},
      {"tampered signature",
       [](InstallFailures& t) {
         t.offer_with([](json& m) {
           auto raw = *brenvo::base64_decode(m["sig"].get<std::string>());
           // Flipping one bit keeps the length and the encoding valid, so the value gets past
           // decoding and fails at verification.
           raw[40] = static_cast<char>(raw[40] ^ 1);
           m["sig"] = brenvo::base64_encode(raw);
         });
       },
       "подпись сборки неверна", false, false, false},
      {"version changed after signing",
       [](InstallFailures& t) { t.offer_with([](json& m) { m["version"] = "1.3.1"; }); },
       "подпись сборки неверна", false, false, false},
      {"404", [](InstallFailures& t) { t.offer_with([](json&) {}, FileMode::NotFound); },
       "не удалось скачать обновление", true, false, false},
      {"500", [](InstallFailures& t) { t.offer_with([](json&) {}, FileMode::ServerError); },
       "не удалось скачать обновление", true, false, false},
      {"body cut off", [](InstallFailures& t) { t.offer_with([](json&) {}, FileMode::CutOff); },
       "=request or response body error", true, false, false},
      {"wrong bytes", [](InstallFailures& t) { t.offer_with([](json&) {}, FileMode::Wrong); },
       "контрольная сумма не совпала", true, false, false},
      {"more bytes than signed",
       [](InstallFailures& t) { t.offer_with([](json&) {}, FileMode::Bigger); },
       "контрольная сумма не совпала", true, false, false},
      {"sha256 with a trailing space passes the signature only",
       [](InstallFailures& t) {
         // The signature check tolerates the space, but the comparison with the downloaded bytes
         // does not, so this row fails only after the file was requested.
         t.offer_with([](json& m) { m["sha256"] = m["sha256"].get<std::string>() + " "; });
       },
       "контрольная сумма не совпала", true, false, false},
      {"size missing",
       [](InstallFailures& t) {
         auto& f = t;
         json m = f.signer_.manifest("1.3.0", kNewBuild);
         m.erase("size");
         // A missing size is verified as 0, so the manifest is signed again with 0 to get past the
         // signature. The digest is right for the served build, which leaves the 307209 bytes
         // against a size of 0 as the mismatch.
         m["sig"] =
             f.signer_.sign(brenvo::release_message("1.3.0", m["sha256"].get<std::string>(), 0));
         f.offer(m);
       },
       "контрольная сумма не совпала", true, false, false},
      {"no executable path",
       [](InstallFailures& t) {
         // An unreadable executable counts as another build, so the install still downloads and
         // records before the missing path stops it.
         t.exe_fails() = true;
         t.offer_with([](json&) {});
       },
       "no executable path (os error 2)", true, true, false},
      {"download path taken by a folder",
       [](InstallFailures& t) {
         // The child "x" makes the folder non-empty, so removing it as a single entry cannot clear
         // the way for the file.
         fs::create_directories(t.download() + "/x");
         t.offer_with([](json&) {});
       },
       "=Is a directory (os error 21)", true, true, false},
      {"second copy does not start",
       [](InstallFailures& t) {
         t.spawn_fails() = true;
         t.offer_with([](json&) {});
       },
       "Permission denied (os error 13)", true, true, true},
  };
  for (const auto& c : cases) {
    // A fresh machine per row.
    std::error_code ec;
    fs::remove_all(folders_.config, ec);
    // One row puts a folder at this path, so a recursive removal is needed. The overload with an
    // error code does not throw on a file system error.
    fs::remove_all(download_path(), ec);
    exe_fails_ = spawn_fails_ = false;
    use_key(signer_.pubkey());
    app_.events.clear();
    app_.exit_code.reset();
    // The counter runs on across rows because the service lives for the whole test, so each row
    // compares against its own starting value.
    const int requests = service_.file_requests();
    // Must come after the resets above, since a row may replace the key or set a failure flag.
    c.arrange(*this);

    auto done = brenvo::app_update_install_with(app_, host_);
    ASSERT_FALSE(done) << c.label;
    // rfind with position 0 matches only at the start, which makes this a prefix test for messages
    // whose ending is not fixed.
    if (c.text[0] == '=')
      EXPECT_EQ(done.error().rfind(c.text.substr(1), 0), 0u) << c.label << ": " << done.error();
    else
      EXPECT_EQ(done.error(), c.text) << c.label;
    EXPECT_EQ(service_.file_requests() > requests, c.downloads) << c.label;
    auto rec = record();
    EXPECT_EQ(rec.has_value(), c.recorded) << c.label;
    if (rec) {
      EXPECT_EQ(rec->version, "1.3.0") << c.label;
    }
    // False for a folder at this path, so the row that plants one still expects written to be
    // false.
    EXPECT_EQ(fs::is_regular_file(download_path()), c.written) << c.label;
    EXPECT_FALSE(app_.exit_code) << c.label;
    // A failed install may have reported some stages, but none of them may be marked done.
    for (auto& [stage, pct, fin] : progress())
      EXPECT_FALSE(fin) << c.label;
    // Refusals made before the transfer must stay silent: the first progress event belongs to the
    // download.
    if (!c.downloads) {
      EXPECT_TRUE(app_.events_copy().empty()) << c.label;
    }
  }
}

// The running build's digest is no secret: only a signed manifest may name
// the version that is recorded for it.
TEST_F(UpdateTest, AlreadyTheLatestRecordsOnlyASignedVersion) {
  const std::string own = brenvo::sha256_digest(kOldBuild);
  std::string upper = own;
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json signed_own = signer_.manifest(" 1.2.8 ", kOldBuild);
  // The manifest was signed with the digest as computed, then switched to upper case. The first
  // row still counts as signed, so letter case does not affect verification.
  signed_own["sha256"] = upper;
  json resigned = signed_own;
  // Changes the version under the old signature, so the digest still names the running build but
  // the version is no longer vouched for.
  resigned["version"] = "99.0";
  const struct {
    const char* label;
    json manifest;
    brenvo::Installed recorded;
  } cases[] = {
      {"signed", signed_own, {"1.2.8", own}},
      {"unsigned", {{"available", true}, {"sha256", upper}, {"version", "99.0"}}, {"0.9", "00"}},
      {"signed for another version", resigned, {"0.9", "00"}},
  };
  for (const auto& c : cases) {
    // Seeds a recognisable old record, so that a record left alone can be told from one that was
    // rewritten or lost.
    brenvo::installed_write("0.9", "00");
    offer(c.manifest);
    auto done = brenvo::app_update_install_with(app_, host_);
    ASSERT_FALSE(done) << c.label;
    // All three rows get the same answer, as the digest alone decides that the build is current.
    // The signature affects only whether the record is updated.
    EXPECT_EQ(done.error(), "уже последняя версия") << c.label;
    auto rec = record();
    ASSERT_TRUE(rec) << c.label;
    EXPECT_EQ(rec->version, c.recorded.version) << c.label;
    // The signed row offered the digest in upper case, yet the record must hold it as
    // sha256_digest produces it.
    EXPECT_EQ(rec->sha256, c.recorded.sha256) << c.label;
    EXPECT_EQ(service_.file_requests(), 0) << c.label;
    EXPECT_TRUE(app_.events_copy().empty()) << c.label;
  }
}

TEST_F(UpdateTest, StartUpdaterPassesTheArgumentsApart) {
  // The target comes before the downloaded file in the call, but --from comes before --to in the
  // arguments. Swapping the two would reverse the copy.
  ASSERT_TRUE(brenvo::start_updater(host_, "/a b/L\"x\".exe", "/a b/BRENVO-update.exe"));
  const std::vector<std::string> argv = {
      exe_, "--apply-update", "--from", "/a b/BRENVO-update.exe", "--to", "/a b/L\"x\".exe"};
  EXPECT_EQ(spawned_, argv);
  // The path is needed to start the second copy, so its failure ends the call and the message
  // reaches the caller unchanged.
  exe_fails_ = true;
  auto r = brenvo::start_updater(host_, "/t", "/d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no executable path (os error 2)");
}

// Checks only that the names are known after registration; the commands themselves are not run
// here.
TEST_F(UpdateTest, CommandsAreRegistered) {
  EXPECT_TRUE(brenvo::register_core_commands());
  EXPECT_TRUE(brenvo::command_registered("app_update_check"));
  EXPECT_TRUE(brenvo::command_registered("app_update_install"));
}

} // namespace
