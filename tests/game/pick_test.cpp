// Folder picking: which dialog, which folder test, what is stored.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file_reason.h"
#include "core/game/detect.h"
#include "core/app/dispatch.h"
#include "core/app/settings.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Answers by title and records every title asked for.
class TitledDialogs : public fake::FakeDialogs {
public:
  // Looks up the prepared answer by title. A title nobody prepared and one prepared as nullopt
  // both look like a cancelled dialog. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::optional<std::string> pick_folder(const shell::DialogOptions& opts) override {
    std::lock_guard<std::mutex> lock(mu);
    titles.push_back(opts.title);
    EXPECT_TRUE(opts.filters.empty());
    EXPECT_TRUE(opts.default_name.empty());
    auto it = by_title.find(opts.title);
    return it == by_title.end() ? std::nullopt : it->second;
  }
  // Guards titles and by_title, since two picks may run at once. The tests take it too, and it is
  // not recursive: answer() or pick() called while holding it would block.
  std::mutex mu;
  std::vector<std::string> titles;
  std::map<std::string, std::optional<std::string>> by_title;
};

// The usual fake app with its dialogs swapped for the titled ones, which the tests reach directly
// as app.titled.
class PickApp : public fake::FakeApp {
public:
  shell::Dialogs& dialogs() override { return titled; }
  TitledDialogs titled;
};

const std::string kGtaTitle = "Папка GTA V";
const std::string kRageTitle = "Папка RAGE Multiplayer";

// Fixture with one valid folder of each kind. answer() prepares what a dialog returns, pick() runs
// the command through the app and waits for its result.
struct PickTest : ::testing::Test {
  fake::TempFolders folders;
  PickApp app;
  std::string gta_dir = folders.root + "/games/gta";
  std::string rage_dir = folders.root + "/games/rage";
  void SetUp() override {
    // Keeps detection and stored settings away from the real machine; TearDown takes it off again.
    platform::set_system_root_override(folders.root + "/system");
    EXPECT_TRUE(brenvo::register_core_commands());
    app.add_window("main");
    fake::write_file(gta_dir + "/GTA5.exe", "MZ");
    fake::write_file(rage_dir + "/updater.exe", "MZ"); // updater.exe alone is a client folder
  }
  void TearDown() override { platform::set_system_root_override(std::nullopt); }
  void answer(const std::string& title, std::optional<std::string> path) {
    std::lock_guard<std::mutex> lock(app.titled.mu);
    app.titled.by_title[title] = std::move(path);
  }
  // Gives success and the answer as JSON text: a stored folder comes back as a quoted string, and
  // null means that nothing was picked.
  std::pair<bool, std::string> pick(shell::json args) {
    auto a = fake::invoke_and_wait(app, "game_pick_folder", std::move(args));
    EXPECT_TRUE(a.handled);
    return a.pair();
  }
};

TEST_F(PickTest, KindSelectsTitleTestAndMember) {
  // Just the exact text "rage" selects the client. Other case, a trailing space and the empty
  // string fall to the GTA side instead of being refused.
  struct Case {
    std::string kind;
    bool rage_row;
  } cases[] = {{"rage", true}, {"RAGE", false}, {"", false}, {"gta", false}, {"rage ", false}};
  for (const auto& c : cases) {
    // Empty settings for each row; otherwise a path stored by the row before would break the check
    // that the other member is unset.
    ASSERT_TRUE(brenvo::settings_save(brenvo::Settings{}).ok());
    const std::string& title = c.rage_row ? kRageTitle : kGtaTitle;
    const std::string& good = c.rage_row ? rage_dir : gta_dir;
    const std::string& wrong = c.rage_row ? gta_dir : rage_dir;
    // The other kind's folder fails this row's test.
    answer(title, wrong);
    // A folder that fails its test is a successful call answering null, the same as a cancel, and
    // not an error.
    EXPECT_EQ(pick({{"kind", c.kind}}), std::make_pair(true, std::string("null"))) << c.kind;
    answer(title, good);
    EXPECT_EQ(pick({{"kind", c.kind}}), std::make_pair(true, shell::json(good).dump())) << c.kind;
    brenvo::Settings s = brenvo::settings_load();
    EXPECT_EQ(c.rage_row ? s.ragePath : s.gtaPath, good) << c.kind;
    EXPECT_EQ(c.rage_row ? s.gtaPath : s.ragePath, std::nullopt) << c.kind;
    std::lock_guard<std::mutex> lock(app.titled.mu);
    // Two picks, two dialogs, both under the title of the row. The lock is held to the end of the
    // round, so no pick may follow it there.
    EXPECT_EQ(app.titled.titles, (std::vector<std::string>{title, title})) << c.kind;
    app.titled.titles.clear();
    app.titled.by_title.clear();
  }
}

TEST_F(PickTest, CancelAndFailedTestsStoreNothing) {
  brenvo::Settings before;
  before.gtaPath = "C:\\Old GTA";
  before.autoLogin = false;
  ASSERT_TRUE(brenvo::settings_save(before).ok());
  // The file's text is compared rather than the loaded values, so a store that changed even the
  // layout would show.
  const std::string text = fake::read_file(brenvo::settings_path());
  answer(kGtaTitle, std::nullopt); // cancelled
  EXPECT_EQ(pick({{"kind", "gta"}}).second, "null");
  answer(kGtaTitle, folders.root + "/games"); // holds no game program itself
  EXPECT_EQ(pick({{"kind", "gta"}}).second, "null");
  EXPECT_EQ(fake::read_file(brenvo::settings_path()), text);
  // The argument decoder refuses before any dialog opens.
  auto refused = pick(shell::json::object());
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("invalid args `kind` for command `game_pick_folder`"),
            std::string::npos)
      << refused.second;
  // A number where a string is due is refused as well. Both refusals leave the count of dialogs at
  // 2, from the cancelled and the failed pick above.
  auto wrong_type = pick({{"kind", 1}});
  EXPECT_FALSE(wrong_type.first);
  std::lock_guard<std::mutex> lock(app.titled.mu);
  EXPECT_EQ(app.titled.titles.size(), 2u);
}

TEST_F(PickTest, PickedFolderIsWhatDetectionFindsFirst) {
  answer(kGtaTitle, gta_dir);
  ASSERT_EQ(pick({{"kind", "gta"}}).second, shell::json(gta_dir).dump());
  brenvo::Settings s = brenvo::settings_load();
  EXPECT_EQ(s.gtaPath, gta_dir);
  EXPECT_TRUE(s.autoLogin); // other members as loaded
  // Detection is asked separately from the settings: the picked folder must come back with the
  // source "manual".
  brenvo::GameInfo g = brenvo::game_locate();
  EXPECT_EQ(g.gta, gta_dir);
  EXPECT_EQ(g.gtaSource, "manual");
}

// A folder the settings could not store is the pick's error, as the store
// gave it; what lay where the file goes is kept aside and the pick stored,
// and a store that had to cut an older member tells that beside.
TEST_F(PickTest, AStoreThatFailsIsThePicksAnswer) {
  answer(kGtaTitle, gta_dir);
  // Two levels above the settings file. With a plain file in that place, making the folder below
  // it fails with ENOTDIR, whose text the error must carry.
  const std::string above = fs::path(brenvo::settings_path()).parent_path().parent_path();
  fs::remove_all(above);
  fake::write_file(above, "x"); // the data folder cannot be made below a file
  auto failed = fake::invoke_and_wait(app, "game_pick_folder", {{"kind", "gta"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "Не удалось сохранить настройки: " + brenvo::file_reason(ENOTDIR));
  // The file has to go before the next part can make folders at the same place.
  fs::remove(above);

  fs::create_directories(brenvo::settings_path() + "/x"); // a folder where the file goes
  (void)app.take_events();
  EXPECT_EQ(pick({{"kind", "gta"}}), std::make_pair(true, shell::json(gta_dir).dump()));
  // The folder is moved with its contents: x is found under the new name, so nothing was deleted
  // to make room.
  EXPECT_TRUE(fs::is_directory(brenvo::settings_path() + ".damaged-1/x"));
  EXPECT_EQ(app.take_events(),
            "notice=" + shell::json("Файл настроек не прочитан (на месте файла папка). Исходный "
                                    "файл перенесён в " +
                                    brenvo::settings_path() + ".damaged-1")
                            .dump());
  EXPECT_EQ(brenvo::settings_load().gtaPath, gta_dir);

  fs::remove_all(brenvo::settings_path());
  // One character over the bound, the smallest length that has to be cut.
  fake::write_file(brenvo::settings_path(),
                   R"({"ragePath":")" + std::string(brenvo::kSettingsTextBound + 1, 'r') + "\"}");
  (void)app.take_events();
  // The pick itself still succeeds; the cut is told through a notice and does not turn into an
  // error.
  EXPECT_EQ(pick({{"kind", "gta"}}), std::make_pair(true, shell::json(gta_dir).dump()));
  EXPECT_EQ(app.take_events(), "notice=\"Настройки лаунчера из прежней версии длиннее 32768 "
                               "байт и сокращены: папка RAGE Multiplayer\"");
  EXPECT_EQ(brenvo::settings_load().gtaPath, gta_dir);
}

// A pick has to change its own member and keep the other. If two picks both loaded the empty
// settings and then stored, the later would wipe out the earlier one's folder. Twenty rounds give
// that overlap a chance to happen.
TEST_F(PickTest, PicksRunningTogetherKeepBothFolders) {
  answer(kGtaTitle, gta_dir);
  answer(kRageTitle, rage_dir);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(brenvo::settings_save(brenvo::Settings{}).ok());
    std::thread a([&] { pick({{"kind", "gta"}}); });
    std::thread b([&] { pick({{"kind", "rage"}}); });
    // Both threads are joined before the first ASSERT of the round: leaving the test with a
    // running thread would end the program.
    a.join();
    b.join();
    brenvo::Settings s = brenvo::settings_load();
    ASSERT_EQ(s.gtaPath, gta_dir) << "round " << round;
    ASSERT_EQ(s.ragePath, rage_dir) << "round " << round;
  }
}

} // namespace
