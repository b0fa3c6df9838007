// Game and client detection over a fixture system root: registry hives,
// a Steam library, Epic manifests and the client's default folders.
#include "core/game/detect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "core/app/dispatch.h"
#include "core/app/settings.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(BRENVO_SOURCE_DIR) + "/tests/fixtures/detect";
const std::string kBin = BRENVO_BIN_DIR;

// "C:\a\b" under a given system root, without the process-wide lookup, so the
// same builder serves the in-process tests and the spawned host.
std::string on_root(const std::string& root, const std::string& win) {
  std::string out = root + "/drive_" + static_cast<char>(std::tolower(win[0]));
  for (char c : win.substr(2))
    out += c == '\\' ? '/' : c;
  return out;
}

void touch(const std::string& root, const std::string& win) {
  fake::write_file(on_root(root, win), "MZ");
}

// Every place of the search order holds a game or client folder. Stored in
// settings: "C:\Games\Manual GTA" and "C:\Games\Manual RAGE".
void build_detection_root(const std::string& root) {
  fs::create_directories(root);
  fs::copy_file(kFixtures + "/user.reg", root + "/user.reg");
  fs::copy_file(kFixtures + "/system.reg", root + "/system.reg");
  const std::string steam = "C:\\program files (x86)\\steam";
  fake::write_file(on_root(root, steam + "\\steamapps\\libraryfolders.vdf"),
                   fake::read_file(kFixtures + "/libraryfolders.vdf"));
  // The Steam root holds a folder named like the game's program, which must not count.
  fs::create_directories(
      on_root(root, steam + "\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe"));
  const std::string manifests = "C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests";
  fs::create_directories(on_root(root, manifests));
  for (auto& e : fs::directory_iterator(kFixtures + "/manifests"))
    fs::copy_file(e.path(), on_root(root, manifests) + "/" + e.path().filename().string());
  for (const char* f : {
           "C:\\Games\\Manual GTA\\PlayGTAV.exe", "C:\\Games\\Manual RAGE\\ragemp_v.exe",
           "D:\\SteamLibrary\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe",
           "C:\\Storage\\updater.exe",
           "C:\\Program Files\\Rockstar Games\\GTAV Enhanced\\GTA5_Enhanced.exe",
           "C:\\RAGE Install\\ragemp_v.exe", "C:\\Program Files\\Rockstar Games\\Later\\GTA5.exe",
           "C:\\RAGEMP\\updater.exe", "C:\\Epic\\GTAV Enhanced\\GTA5_Enhanced.exe",
           "D:\\RAGEMP\\ragemp_v.exe",
           "C:\\Epic\\Upper\\GTA5.exe", // named only by manifests that must be passed over
       })
    touch(root, f);
}

struct DetectTest : ::testing::Test {
  fake::TempFolders folders;
  std::string root = folders.root + "/system";
  void SetUp() override { platform::set_system_root_override(root); }
  void TearDown() override {
    platform::reg_clear_faults();
    platform::set_system_root_override(std::nullopt);
  }
  void store_paths(std::optional<std::string> gta, std::optional<std::string> rage) {
    brenvo::Settings s;
    s.gtaPath = std::move(gta);
    s.ragePath = std::move(rage);
    ASSERT_TRUE(brenvo::settings_save(s).ok());
  }
};

TEST_F(DetectTest, WalksTheSearchOrderAsPlacesDisappear) {
  build_detection_root(root);
  store_paths("C:\\Games\\Manual GTA", "C:\\Games\\Manual RAGE");
  const std::string settings_before = fake::read_file(brenvo::settings_path());
  struct Row {
    std::vector<const char*> remove; // before this row, cumulative
    std::optional<std::string> gta, source, rage;
  } rows[] = {
      {{}, "C:\\Games\\Manual GTA", "manual", "C:\\Games\\Manual RAGE"},
      // Stale stored folders are passed over. The Steam root is tried first but holds
      // only a folder named GTA5.exe; the vdf's second library has the game. The
      // client's Uninstall entry "Storage Helper" contains "rage" and is taken;
      // "Notepad++" points at the same folder but is not.
      {{"C:\\Games\\Manual GTA\\PlayGTAV.exe", "C:\\Games\\Manual RAGE\\ragemp_v.exe"},
       "D:\\SteamLibrary\\steamapps\\common\\Grand Theft Auto V",
       "steam",
       "C:\\Storage"},
      // Rockstar: the first key's folder is missing, the second's InstallFolder is a
      // DWORD, its InstallFolderEnhanced passes. HKLM's "RAGE Old" folder is missing,
      // so the WOW6432Node entry gives the client.
      {{"D:\\SteamLibrary\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe",
        "C:\\Storage\\updater.exe"},
       "C:\\Program Files\\Rockstar Games\\GTAV Enhanced",
       "rockstar",
       "C:\\RAGE Install"},
      {{"C:\\Program Files\\Rockstar Games\\GTAV Enhanced\\GTA5_Enhanced.exe",
        "C:\\RAGE Install\\ragemp_v.exe"},
       "C:\\Program Files\\Rockstar Games\\Later",
       "rockstar",
       "C:\\RAGEMP"},
      // Epic: the Enhanced edition's manifest matches; ".ITEM", ".item", broken JSON,
      // a numeric InstallLocation and another game are all passed over.
      {{"C:\\Program Files\\Rockstar Games\\Later\\GTA5.exe", "C:\\RAGEMP\\updater.exe"},
       "C:\\Epic\\GTAV Enhanced",
       "epic",
       "D:\\RAGEMP"},
      {{"C:\\Epic\\GTAV Enhanced\\GTA5_Enhanced.exe", "D:\\RAGEMP\\ragemp_v.exe"},
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (const char* f : rows[i].remove)
      ASSERT_TRUE(fs::remove(on_root(root, f))) << f;
    brenvo::GameInfo g = brenvo::game_locate();
    EXPECT_EQ(g.gta, rows[i].gta) << "row " << i;
    EXPECT_EQ(g.gtaSource, rows[i].source) << "row " << i;
    EXPECT_EQ(g.rage, rows[i].rage) << "row " << i;
    EXPECT_EQ(g.rageInstalled, rows[i].rage.has_value()) << "row " << i;
  }
  // Detection never writes: the stale stored folders are still there.
  EXPECT_EQ(fake::read_file(brenvo::settings_path()), settings_before);
}

TEST(DetectVdf, LibraryLinesTable) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"", {"D:\\SteamLibrary"}},
      {"\"Path\"\t\t\"E:\\\\Lib\"", {}},             // the key in another case
      {"\"1\"\t\t\"F:\\\\Old\"", {}},                // an old numeric key
      {"\"path\"\t\t\"G:\\\\A\\\"B\"", {"G:\\A\\"}}, // cut at the escaped quote
      {"\"path\"", {}},                              // fewer than three quotes
      {"\"path\" \"H:\\\\Open", {"H:\\Open"}},       // no closing quote: up to the end
      {"\"path\"\t\"I:\\\\Lib\"\r", {"I:\\Lib"}},    // CRLF files
      {"\"pathx\"\t\"J:\\\\Lib\"", {}},
      {"\u00a0\"path\"\t\"K:\\\\Lib\"\u3000", {"K:\\Lib"}}, // Unicode white space trimmed
      {"\"path\"\t\"L:\\\\\\\\\\\\Lib\"", {"L:\\\\\\Lib"}}, // pairs made single, left to right
      {"\"path\"\t\"/home/me/steam\"", {"/home/me/steam"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::steam_library_paths(c.line), c.want) << c.line;
  EXPECT_EQ(brenvo::steam_library_paths(fake::read_file(kFixtures + "/libraryfolders.vdf")),
            (std::vector<std::string>{"c:\\program files (x86)\\steam", "D:\\SteamLibrary"}));
}

TEST_F(DetectTest, UninstallEnumerationSkipsOnlyTheFailingPlaces) {
  std::string long_name(3000, 'x');
  std::string text = "WINE REGISTRY Version 2\n";
  const std::string base = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";
  auto entry = [&](const std::string& name, const std::string& display, const std::string& loc) {
    text += "\n[" + base + name + "] 1700000000\n";
    if (!display.empty())
      text += "\"DisplayName\"=\"" + display + "\"\n";
    text += "\"InstallLocation\"=\"" + loc + "\"\n";
  };
  entry("A", "RAGE A", "C:\\\\A");           // index 0: enumeration fails there
  entry("C", "RAGE C", "C:\\\\C");           // its sub-key cannot be opened
  entry("D", "", "C:\\\\D");                 // no DisplayName: not the client
  entry("E" + long_name, "RAGE", "C:\\\\E"); // longer than the name buffer
  entry("E\\xd800", "RAGE", "C:\\\\S");      // not valid UTF-16
  entry("F", "Rage F", "C:\\\\F");
  fs::create_directories(root);
  fake::write_file(root + "/user.reg", text);
  for (const char* d : {"A", "C", "D", "E", "S", "F"})
    touch(root, std::string("C:\\") + d + "\\updater.exe");
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  platform::RegFault enum_fault;
  enum_fault.key = key;
  enum_fault.op = platform::RegOp::Enum;
  enum_fault.index = 0;
  platform::reg_inject_fault(enum_fault);
  platform::RegFault open_fault;
  open_fault.key = key + "\\c"; // names compare without case
  open_fault.op = platform::RegOp::Open;
  platform::reg_inject_fault(open_fault);
  EXPECT_EQ(brenvo::game_locate().rage, "C:\\F");
  // Without the faults the first entry wins.
  platform::reg_clear_faults();
  EXPECT_EQ(brenvo::game_locate().rage, "C:\\A");
}

TEST_F(DetectTest, FolderTestsWantRegularFiles) {
  const std::string dir = folders.root + "/game";
  fs::create_directories(dir + "/GTA5.exe");
  EXPECT_FALSE(brenvo::is_gta_folder(dir)); // a folder of that name
  fake::write_file(folders.root + "/real.exe", "MZ");
  fs::create_symlink(folders.root + "/real.exe", dir + "/PlayGTAV.exe");
  EXPECT_TRUE(brenvo::is_gta_folder(dir)); // links are followed
  EXPECT_FALSE(brenvo::is_rage_folder(dir));
  fs::create_symlink(folders.root + "/gone.exe", dir + "/updater.exe");
  EXPECT_FALSE(brenvo::is_rage_folder(dir)); // a dangling link
  touch(root, "C:\\Client\\updater.exe");
  EXPECT_TRUE(brenvo::is_rage_folder("C:\\Client"));
  EXPECT_TRUE(brenvo::is_rage_folder("c:/Client/")); // drive texts in either form
  EXPECT_FALSE(brenvo::is_rage_folder("C:\\Missing"));
}

struct DetectCommandsTest : DetectTest {
  fake::FakeApp app;
  void SetUp() override {
    DetectTest::SetUp();
    EXPECT_TRUE(brenvo::register_core_commands());
    app.add_window("main");
  }
  std::string answer(const std::string& name) {
    // Synchronous commands answer before dispatch returns.
    auto a = fake::invoke_and_wait(app, name, shell::json::object(), fake::kAtOnce);
    EXPECT_TRUE(a.handled) << name;
    return a.text;
  }
};

TEST_F(DetectCommandsTest, AnswersTheRecordAndWhetherBothWereFound) {
  EXPECT_EQ(answer("game_detect"),
            R"({"gta":null,"rage":null,"gtaSource":null,"rageInstalled":false})");
  EXPECT_EQ(answer("files_verify"), R"({"ok":false})");
  touch(root, "C:\\Games\\GTA V\\GTA5.exe");
  store_paths("C:\\Games\\GTA V", std::nullopt);
  EXPECT_EQ(answer("game_detect"),
            R"({"gta":"C:\\Games\\GTA V","rage":null,"gtaSource":"manual","rageInstalled":false})");
  EXPECT_EQ(answer("files_verify"), R"({"ok":false})");
  touch(root, "D:\\RAGEMP\\ragemp_v.exe");
  EXPECT_EQ(
      answer("game_detect"),
      R"({"gta":"C:\\Games\\GTA V","rage":"D:\\RAGEMP","gtaSource":"manual","rageInstalled":true})");
  EXPECT_EQ(answer("files_verify"), R"({"ok":true})");
}

// The launcher as a process: the spawned host reads the system root from its
// environment and answers game_detect through brenvo-ctl.
TEST(DetectProcess, GameDetectPrintsTheFoldersOfTheSystemRoot) {
  std::string tmp = fake::make_temp_dir();
  ::mkdir((tmp + "/run").c_str(), 0700);
  const std::string root = tmp + "/system";
  build_detection_root(root);
  std::map<std::string, std::string> env = {{"HOME", tmp + "/home"},
                                            {"XDG_CONFIG_HOME", tmp + "/config"},
                                            {"XDG_CACHE_HOME", tmp + "/cache"},
                                            {"XDG_DATA_HOME", tmp + "/data"},
                                            {"XDG_RUNTIME_DIR", tmp + "/run"},
                                            {"BRENVO_SYSTEM_ROOT", root},
                                            {"BRENVO_UNELEVATED", ""},
                                            {"BRENVO_TEST_ENDPOINTS", ""}};
  {
    fake::Subprocess host({kBin + "/brenvo-loopback"}, env);
    auto line = host.read_line(fake::kHangMs);
    ASSERT_TRUE(line && line->rfind("listening ", 0) == 0);
    const std::string url = line->substr(10);
    auto r = fake::run({kBin + "/brenvo-ctl", "--url", url, "invoke", "game_detect"}, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "{\"gta\":\"D:\\\\SteamLibrary\\\\steamapps\\\\common\\\\Grand Theft Auto "
                     "V\",\"rage\":\"C:\\\\Storage\",\"gtaSource\":\"steam\",\"rageInstalled\":"
                     "true}\n");
    fake::run({kBin + "/brenvo-ctl", "--url", url, "tray", "quit"}, env);
    host.wait(fake::kHangMs);
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
}

} // namespace
