/*
 * Runs page commands through the registered dispatcher against a fake app, and checks both the
 * JSON answer and the effect on windows, cache files or opened links. Fixture tests each start
 * with their own temporary folders and fake app, and send commands through one helper that plays
 * the page. The close, cache and folder tests also call core functions directly, where they need
 * their own window event, paths or remover. Platform overrides are installed through free
 * functions, so a test that sets one clears it before it ends.
 */
#include "core/app/commands_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/app/dispatch.h"
#include "core/app/folders.h"
#include "core/app/main.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/temp_folders.h"
#include "platform/opener.h"

namespace fs = std::filesystem;
using fake::FakeApp;

namespace {

// The folders are declared before the app, so they are in place when it is built and are destroyed
// after it.
struct AppCommandsTest : ::testing::Test {
  fake::TempFolders folders;
  FakeApp app;
  void SetUp() override { EXPECT_TRUE(brenvo::register_core_commands()); }
  // Gives the success flag and the raw JSON text, so a string comes back with its quotes. A
  // command that nobody handled is reported here, but the test goes on.
  std::pair<bool, std::string> call(const std::string& name,
                                    shell::json args = shell::json::object(),
                                    const std::string& label = "main") {
    auto a =
        fake::invoke_and_wait(app, fake::page_call(name, std::move(args), label), fake::kAtOnce);
    EXPECT_TRUE(a.handled) << name;
    return a.pair();
  }
};

// One close rule for the close command and the system close button.
TEST_F(AppCommandsTest, CloseRuleByLabel) {
  // The label decides whether closing hides the window and whether an event is sent: dirudoz-shot
  // gets neither, while other goes the way of main.
  struct Case {
    const char* label;
    bool hidden;
    bool visible_event;
  } cases[] = {{"main", true, false},
               {"dirudoz", true, true},
               {"dirudoz-shot", false, false},
               {"other", true, false}};
  for (bool via_event : {false, true}) {
    for (auto& c : cases) {
      // A new app for each case, so that events of an earlier case do not reach the counts below.
      FakeApp a;
      auto w = a.add_window(c.label);
      if (via_event) {
        shell::WindowEvent ev;
        ev.kind = shell::WindowEvent::Kind::CloseRequested;
        brenvo::handle_window_event(a, *w, ev);
        // Holds for dirudoz-shot too, although its window stays visible.
        EXPECT_TRUE(ev.close_prevented);
      } else {
        auto answer = fake::invoke_and_wait(
            a, fake::page_call("window_close", shell::json::object(), c.label), fake::kAtOnce);
        ASSERT_TRUE(answer.handled);
        EXPECT_EQ(answer.pair(), (std::pair<bool, std::string>{true, "null"}));
      }
      EXPECT_EQ(!w->visible, c.hidden) << c.label;
      auto events = a.events_copy();
      if (c.visible_event) {
        // Stops the test on a wrong count, since events[0] of an empty list would be undefined.
        ASSERT_EQ(events.size(), 1u) << c.label;
        EXPECT_EQ(events[0].first, "dirudoz:visible");
        EXPECT_EQ(events[0].second, false);
      } else {
        EXPECT_TRUE(events.empty()) << c.label;
      }
    }
  }
}

TEST_F(AppCommandsTest, ToggleMaximizeAndFailedQuery) {
  auto w = app.add_window("main");
  call("window_toggle_maximize");
  EXPECT_TRUE(w->maximized);
  EXPECT_EQ(call("window_is_maximized").second, "true");
  call("window_toggle_maximize");
  EXPECT_FALSE(w->maximized);
  // A failed query counts as not maximized: the answer is still false, and the toggle goes on to
  // maximize.
  w->fail_queries = true;
  EXPECT_EQ(call("window_is_maximized").second, "false");
  call("window_toggle_maximize");
  EXPECT_TRUE(w->maximized);
  // Failing window operations are never shown to the page.
  w->fail_ops = true;
  EXPECT_EQ(call("window_minimize"), (std::pair<bool, std::string>{true, "null"}));
}

// Three cached files at three depths hold 100 + 20 + 3 = 123 bytes; the 5000 bytes outside are
// reached from the cache only through the link.
struct CacheTree {
  std::string cache, outside;
  explicit CacheTree(const std::string& root)
      : cache(root + "/cache/BRENVO"), outside(root + "/outside") {
    fake::write_file(cache + "/a.bin", std::string(100, 'a'));
    fake::write_file(cache + "/sub/b.bin", std::string(20, 'b'));
    fake::write_file(cache + "/sub/deep/c.bin", std::string(3, 'c'));
    fake::write_file(outside + "/big.bin", std::string(5000, 'x'));
    fs::create_directory_symlink(outside, cache + "/link");
  }
};

TEST_F(AppCommandsTest, CacheSizeAndClearNeverFollowLinks) {
  CacheTree t(folders.root);
  // A link counts as the length of its target path, not as the files behind it. Read before the
  // clear, which removes the link.
  uint64_t link_size = fs::read_symlink(t.cache + "/link").string().size();
  EXPECT_EQ(call("cache_size").second, std::to_string(123 + link_size));
  EXPECT_EQ(call("cache_clear").second, "0");
  EXPECT_TRUE(fs::is_directory(t.cache));
  EXPECT_TRUE(fs::is_empty(t.cache));
  EXPECT_EQ(fake::read_file(t.outside + "/big.bin").size(), 5000u);
}

TEST_F(AppCommandsTest, CacheMissingFolderIsEmptyAndStaysMissing) {
  EXPECT_EQ(call("cache_size").second, "0");
  EXPECT_EQ(call("cache_clear").second, "0");
  // Neither measuring nor clearing may create the folder.
  EXPECT_FALSE(fake::file_exists(folders.cache_dir()));
}

TEST_F(AppCommandsTest, CacheClearAnswersWhatCouldNotBeRemoved) {
  CacheTree t(folders.root);
  // The remover is a parameter, so a refusal can be staged for one file; false means the entry
  // stayed.
  uint64_t left = brenvo::cache_clear_in(t.cache, folders.data_dir(), [](const fs::path& p) {
    if (p.filename() == "a.bin")
      return false; // in use
    return brenvo::remove_one(p);
  });
  // Only the 100 bytes of a.bin are left: a refusal does not stop the clear, and the 23 bytes
  // under sub still go.
  EXPECT_EQ(left, 100u);
  EXPECT_TRUE(fake::file_exists(t.cache + "/a.bin"));
  EXPECT_FALSE(fake::file_exists(t.cache + "/sub"));
}

TEST_F(AppCommandsTest, CacheClearSparesTheDataFolder) {
  // Both files are 2 bytes long, so an answer of 2 below means that nothing was removed.
  fake::write_file(folders.root + "/same/settings.json", "{}");
  fake::write_file(folders.root + "/outer/BRENVO/settings.json", "{}");
  // Cache equal to the data folder, or holding it: nothing goes.
  EXPECT_EQ(
      brenvo::cache_clear_in(folders.root + "/same", folders.root + "/same", brenvo::remove_one),
      2u);
  EXPECT_EQ(brenvo::cache_clear_in(folders.root + "/outer", folders.root + "/outer/BRENVO",
                                   brenvo::remove_one),
            2u);
  EXPECT_TRUE(fake::file_exists(folders.root + "/outer/BRENVO/settings.json"));
}

TEST_F(AppCommandsTest, FoldersFallBackApart) {
  // With no known folder to build on, the data folder becomes a bare relative name, and the local
  // folder must not fall back to the same one.
  platform::set_known_folder_override([](platform::KnownFolder) { return std::nullopt; });
  EXPECT_EQ(brenvo::app_data_dir(), "BRENVO");
  EXPECT_NE(brenvo::app_local_dir(), brenvo::app_data_dir());
  platform::set_known_folder_override(nullptr);
}

TEST_F(AppCommandsTest, OpenUrl) {
  std::vector<std::string> opened;
  // Captured by reference, so the assignment further down changes what the opener returns: 42
  // passes as opened, 2 becomes an error with the code in its text.
  int code = 42;
  platform::set_shell_open_override([&](const std::string& u) {
    opened.push_back(u);
    return code;
  });
  // The scheme must be lower case, start at the first character and have both slashes; anything
  // else is refused before the opener is called.
  for (const char* bad :
       {"HTTPS://x", "ftp://x", "file:///etc", "mailto:a@b", " https://x", "http:/"}) {
    EXPECT_EQ(call("app_open_url", {{"url", bad}}),
              (std::pair<bool, std::string>{false, "\"Некорректная ссылка\""}))
        << bad;
  }
  EXPECT_TRUE(opened.empty());
  // Only the prefix is judged, so a link with no host still goes to the opener.
  EXPECT_EQ(call("app_open_url", {{"url", "http://"}}).second, "null");
  EXPECT_EQ(call("app_open_url", {{"url", "https://brenvo.ru/a?b=1"}}).second, "null");
  EXPECT_EQ(opened, (std::vector<std::string>{"http://", "https://brenvo.ru/a?b=1"}));
  code = 2;
  EXPECT_EQ(call("app_open_url", {{"url", "https://x"}}),
            (std::pair<bool, std::string>{false, "\"не удалось открыть ссылку (2)\""}));
  EXPECT_FALSE(call("app_open_url", {{"url", 5}}).first);
  // The override refers to locals of this test and must not outlive them.
  platform::set_shell_open_override(nullptr);
}

TEST_F(AppCommandsTest, VersionFromTheInstalledRecord) {
  std::string file = folders.data_dir() + "/installed.json";
  // No record has been written yet, so the program's own version answers.
  EXPECT_EQ(call("app_version").second, "\"1.2.7\"");
  // An empty version is still a version: it is given as it stands, without the fallback.
  fake::write_file(file, R"({"version":"","sha256":"x"})");
  EXPECT_EQ(call("app_version").second, "\"\"");
  fake::write_file(file, R"({"version":"2.0.0","sha256":"ab","extra":1})");
  EXPECT_EQ(call("app_version").second, "\"2.0.0\"");
  // A version that is not a string makes the record unusable, as if there were none.
  fake::write_file(file, R"({"version":2,"sha256":"ab"})");
  EXPECT_EQ(call("app_version").second, "\"1.2.7\"");
}

TEST_F(AppCommandsTest, AccountIsTheGuest) {
  EXPECT_EQ(call("account_get").second, R"({"initials":"ГО","name":"Гость"})");
}

TEST(Folders, FiletimeSecondsAndBase) {
  // File times count 100 ns ticks from 1601, and this is 1970 in them. Earlier times give 0
  // instead of wrapping below zero, and part seconds are dropped: 9999999 ticks past it are 0,
  // 10000001 are 1.
  constexpr uint64_t epoch = 116444736000000000ULL;
  struct {
    uint64_t ticks, seconds;
  } times[] = {{0, 0},
               {epoch - 1, 0},
               {epoch, 0},
               {epoch + 9999999, 0},
               {epoch + 10000001, 1},
               {epoch + 17000000000000000ULL, 1700000000}};
  for (auto& t : times)
    EXPECT_EQ(brenvo::unix_seconds_from_filetime(t.ticks), t.seconds) << t.ticks;
  EXPECT_GT(brenvo::unix_now(), 1700000000u);
  struct {
    const char* in;
    const char* out;
  } bases[] = {{"b///", "b"}, {"b", "b"}, {"///", ""}, {"https://x/a/", "https://x/a"}};
  for (auto& b : bases)
    EXPECT_EQ(brenvo::strip_trailing_slashes(b.in), b.out);
  // The suffix is 7 characters long, so this also shows that no slash trails it.
  EXPECT_EQ(brenvo::api_base_url().substr(brenvo::api_base_url().size() - 7), "/tiskel");
}

} // namespace
