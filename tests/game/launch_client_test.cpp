// The helpers the launch, the automatic connection and the monitor share:
// name matching, the client-only filters, hiding and restoring the window,
// the diary, and the game server's file total.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/app/endpoints.h"
#include "core/game/launch.h"
#include "fakes/game_server.h"
#include "fakes/launch_machine.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using platform::kWsExLayered;
using platform::kWsExToolWindow;
using platform::kWsExTransparent;

// Tests the helpers in layers: name matching on plain strings, then process, window and folder
// lookups on the fake machine, then the file total, from parsing the body and building the address
// to real requests against a local server. The lookups share one rule, that only what runs from
// the client's folder counts. The total uses 0 for every kind of failure, so callers get no
// separate error. This constant is set before the tests run, so that loopback requests bypass a
// proxy; an existing NO_PROXY is kept and still yields true.
const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();

// The Cyrillic pair has equal length, two bytes each, so only the folding rule can reject it. The
// Kelvin sign lowercases to 'k' in Unicode, but takes three bytes against one.
TEST(LaunchClientTest, NamesMatchByLengthAndAsciiCaseOnly) {
  struct Case {
    const char* name;
    const char* member;
    bool match;
  } cases[] = {
      {"GTA5_Enhanced.exe", "GTA5_Enhanced.exe", true},
      {"gta5_enhanced.EXE", "GTA5_Enhanced.exe", true},
      {"xragemp_v.exe", "ragemp_v.exe", false},
      {"ragemp_v.exe2", "ragemp_v.exe", false},
      {"ragemp_v", "ragemp_v.exe", false},
      {"RAGEMP_UPDATE.EXE", "ragemp_update.exe", true},
      {"ragemp_v.exe ", "ragemp_v.exe", false},
      // Only A-Z fold: a Cyrillic capital or a Kelvin sign is not a 'k'.
      {"\xD0\x90", "\xD0\xB0", false},
      {"\xE2\x84\xAA", "k", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(process_name_matches(c.name, c.member), c.match) << c.name << " vs " << c.member;
}

struct ClientHelpersTest : ::testing::Test {
  fake::LaunchMachine m;
};

TEST_F(ClientHelpersTest, OnlyProcessesRunningFromTheClientFolderCount) {
  m.add_process(10, "ragemp_v.exe");
  m.add_process(11, "RAGEMP_UI.EXE");
  m.add_process(12, "updater.exe", m.folders.root + "/other");      // another program's updater
  // Shares the client folder's path as a text prefix, so the check has to respect the folder
  // boundary.
  m.add_process(13, "ragemp_ui.exe", m.rage_host + "_copy");        // a sibling folder, not inside
  m.add_process(14, "notepad.exe");                                 // inside, but not a client name
  m.add_process(15, "ragemp_update.exe", m.rage_host + "/updates"); // a sub-folder is inside
  m.procs->add(16, "ragemp_v.exe", "");                             // executable unreadable
  EXPECT_EQ(client_process_ids(m.rage), (std::vector<int>{10, 11, 15}));
  EXPECT_EQ(end_hung_clients(m.rage), 3);
  EXPECT_EQ(m.procs->terminated, (std::vector<int>{10, 11, 15}));
  // When the process list can't be read, the helpers report nothing found instead of an error, and
  // nothing is ended.
  m.procs->fail_snapshot = true;
  EXPECT_EQ(end_hung_clients(m.rage), 0);
  EXPECT_FALSE(any_process_running(CLIENT_UPDATER_NAMES));
}

// Unlike find_largest_client_window_proc, this search takes a window that is invisible and only
// 300x200; class and owner decide.
TEST_F(ClientHelpersTest, ClientWindowIsTheFirstOfItsClassOwnedByTheClient) {
  m.add_process(10, "ragemp_v.exe");
  m.add_process(20, "other.exe", m.folders.root + "/elsewhere");
  auto own_hidden = m.add_client_window(10, 300, 200, false, false);
  auto foreign = m.add_client_window(20); // topmost, same class, another program
  auto unowned = m.add_client_window(0);
  (void)foreign;
  (void)unowned;
  EXPECT_EQ(find_client_window(m.rage), own_hidden);
  m.wins->remove(own_hidden);
  // Two windows of the class remain, one foreign and one without an owner, and neither is taken as
  // a fallback.
  EXPECT_EQ(find_client_window(m.rage), std::nullopt);
}

TEST_F(ClientHelpersTest, HidingLogsTheStylesOnceAndRestoringUndoesIt) {
  m.add_process(10, "ragemp_v.exe");
  auto w = m.add_client_window(10);
  // A style bit of the window's own, which must survive both hiding and restoring: 0x100 plus the
  // three added bits is 0x801a0, and taking them off leaves 0x100.
  m.wins->wins[w].exstyle = 0x100;
  set_window_alpha(w);
  set_window_alpha(w); // already hidden: nothing done, nothing logged
  auto win = m.wins->get(w);
  EXPECT_EQ(win.exstyle, 0x100u | kWsExLayered | kWsExToolWindow | kWsExTransparent);
  EXPECT_EQ(win.alpha, uint8_t{0});
  // Lowered once after two calls, which shows that the second one returned early.
  EXPECT_EQ(win.lowered, 1);
  set_window_alpha(0x7777); // gone
  EXPECT_EQ(m.diary(),
            (std::vector<std::string>{"прозрачность: было 0x100, ставим 0x801a0, стало 0x801a0, "
                                      "setlong=0x100, alpha=true",
                                      "окна уже нет"}));

  restore_client_window(m.rage);
  win = m.wins->get(w);
  EXPECT_EQ(win.exstyle, 0x100u);
  // The alpha is removed altogether, not set to opaque.
  EXPECT_EQ(win.alpha, std::nullopt);
  EXPECT_EQ(win.shown, 1);
  EXPECT_EQ(m.diary().size(), 2u); // restoring logs nothing
}

TEST_F(ClientHelpersTest, DiaryAppendsLinesAndSurvivesAMissingFolder) {
  connect_log("один");
  connect_log("два");
  EXPECT_EQ(m.diary(), (std::vector<std::string>{"один", "два"}));
  platform::set_known_folder_override([](platform::KnownFolder) { return std::nullopt; });
  connect_log("lost"); // no known folder: dropped without a word
  EXPECT_EQ(connect_log_path(), std::nullopt);
}

TEST_F(ClientHelpersTest, DownloadFolderIsADirectoryAndItsBytesSkipLinks) {
  EXPECT_EQ(client_resources_probe(m.rage), std::nullopt);
  fake::write_file(m.rage_host + "/client_resources", "a file, not a folder");
  EXPECT_EQ(client_resources_probe(m.rage), std::nullopt);
  // The plain file has to go first, or no directory could be created under the same name.
  fs::remove(m.rage_host + "/client_resources");
  fs::create_directories(m.rage_host + "/client_resources/a/b");
  fake::write_file(m.rage_host + "/client_resources/a/b/f", std::string(1000, 'x'));
  fake::write_file(m.rage_host + "/client_resources/g", std::string(24, 'x'));
  fake::write_file(m.folders.root + "/big", std::string(5000, 'x'));
  // The link leads to a folder holding the 5000-byte file; following it would push the sum far
  // beyond the expected one.
  fs::create_directory_symlink(m.folders.root, m.rage_host + "/client_resources/link");
  auto folder = client_resources_probe(m.rage);
  // Stops the test if there is no folder, since the optional is dereferenced below.
  ASSERT_EQ(folder, "C:\\RAGEMP\\client_resources");
  // A link counts with its own size, the length of its target path, on top of 1000 + 24 = 1024
  // bytes of files.
  uint64_t link_size = fs::read_symlink(m.rage_host + "/client_resources/link").string().size();
  EXPECT_EQ(folder_bytes(*folder), 1024 + link_size);
}

// 0 stands for "no total", so a float, a negative number, a string or broken JSON all end there.
// The largest 64-bit value still passes exactly.
TEST(ClientTotalTest, ParsesOnlyNonNegativeWholeBytes) {
  struct Case {
    const char* body;
    uint64_t total;
  } cases[] = {
      {R"({"bytes":5})", 5},
      {R"({"bytes":5.0})", 0},
      {R"({"bytes":-5})", 0},
      {R"({"bytes":"5"})", 0},
      {R"({"bytes":18446744073709551615})", 18446744073709551615ull},
      {R"({"bytes":18446744073709551616})", 0}, // beyond 64 bits: read as a float
      {R"({"other":5})", 0},
      {R"([5])", 0},
      {"not json", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_client_total(c.body), c.total) << c.body;
}

// An IPv6 address needs brackets, or its colons would run into the port. Characters that would end
// the host or start another URL part give no address at all, and so does an empty host.
TEST(ClientTotalTest, HostIsAUrlPartNeverPastedText) {
  set_test_endpoints(R"({"launcherAssetsPort":63222})");
  EXPECT_EQ(client_total_url("play.example.org"), "http://play.example.org:63222/launcher/assets");
  EXPECT_EQ(client_total_url("10.0.0.7"), "http://10.0.0.7:63222/launcher/assets");
  EXPECT_EQ(client_total_url("::1"), "http://[::1]:63222/launcher/assets");
  for (const char* bad : {"evil.org/x?", "user@evil.org", "a?b", "a#b", "a b", ""})
    EXPECT_EQ(client_total_url(bad), std::nullopt) << bad;
  // The override is not tied to a test object, so it is taken back here before other tests read
  // the endpoints.
  set_test_endpoints(std::nullopt);
}

TEST(ClientTotalTest, AnswersOfTheGameServer) {
  fake::GameServer server;
  ASSERT_TRUE(server.running());
  set_test_endpoints("{\"launcherAssetsPort\":" + std::to_string(server.port()) + "}");
  struct Case {
    int status;
    const char* body;
    uint64_t total;
  } cases[] = {
      {404, R"({"bytes":5})", 5}, // the status is not looked at
      {200, R"({"bytes":123456789})", 123456789},
      {200, R"({"bytes":5.0})", 0},
      {200, R"({"bytes":-5})", 0},
      {500, "<html>oops</html>", 0},
  };
  for (const auto& c : cases) {
    server.set_answer(c.status, c.body);
    EXPECT_EQ(fetch_client_total("127.0.0.1"), c.total) << c.status << " " << c.body;
  }
  // A stall past the 6 s limit gives no total.
  server.set_answer(200, R"({"bytes":9})");
  // The body holds a valid 9, so a result of 0 can only come from the time limit.
  server.set_stall(std::chrono::seconds(7));
  EXPECT_EQ(fetch_client_total("127.0.0.1"), 0u);
  int port = server.port();
  set_test_endpoints(std::nullopt);
  {
    // Nobody listens on a port that was just released.
    fake::GameServer gone;
    // Read while the server still holds the port; the end of the block then releases it, and the
    // refused connection must also give 0.
    port = gone.port();
  }
  set_test_endpoints("{\"launcherAssetsPort\":" + std::to_string(port) + "}");
  EXPECT_EQ(fetch_client_total("127.0.0.1"), 0u);
  set_test_endpoints(std::nullopt);
}

} // namespace
} // namespace brenvo
