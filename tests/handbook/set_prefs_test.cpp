// dirudoz_set_prefs: the one writer of "dirudoz.json", and what the record
// governs at once (the remembered tab, the hotkeys).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_reason.h"
#include "base/files.h"
#include "core/app/dispatch.h"
#include "core/app/runtime.h"
#include "core/handbook/handbook.h"
#include "core/handbook/memory.h"
#include "core/handbook/prefs.h"
#include "core/handbook/window.h"
#include "fakes/fake_app.h"
#include "fakes/fake_desktop.h"
#include "fakes/invoke.h"
#include "fakes/loopback_process.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SetPrefs : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(brenvo::register_core_commands());
    brenvo::testing::reset_dirudoz_tab();
    brenvo::testing::reset_hotkey_slots();
    rx.emplace(brenvo::hotkey_channel_install());
  }
  void TearDown() override {
    brenvo::testing::reset_hotkey_slots();
    brenvo::testing::reset_dirudoz_tab();
  }

  fake::Answer set(json args) { return fake::invoke_and_wait(app, "dirudoz_set_prefs", args); }
  std::string file() const { return folders.data_dir() + "/dirudoz.json"; }
  // The page's store over a file holding `text`, loaded as it is: the file is
  // kept aside as it was, and the page told once what could not be read.
  brenvo::Prefs store_over_damaged(const std::string& text, const std::string& said);
  // The lists the hotkey thread was sent since the last call.
  std::vector<brenvo::HotkeyList> sent() {
    std::vector<brenvo::HotkeyList> out;
    while (auto list = rx->try_recv())
      out.push_back(*list);
    return out;
  }

  fake::TempFolders folders;
  fake::FakeApp app;
  std::optional<brenvo::HotkeyChannel::Receiver> rx;
};

// A record as the page sends it: partial, with a blank base path.
const char* kSent = R"({"activationMode":2,"lastTab":"shots","autoMemoryClean":false,
  "keys":{"badge":{"key":"Ctrl+F8","enabled":false},"presentation":{"key":"Alt+2"}},
  "screenshot":{"basePath":"  ","monitor":1},"unknown":[1]})";

brenvo::Prefs sent_record() {
  brenvo::Prefs p;
  p.activationMode = 2;
  p.lastTab = "shots";
  p.autoMemoryClean = false;
  p.keys.badge = {"Ctrl+F8", false};
  p.keys.presentation = {"Alt+2", true};
  p.screenshot.basePath = "  ";
  p.screenshot.monitor = 1;
  return p;
}

TEST_F(SetPrefs, StoresTheRecordAppliesItAndAnswersItCompact) {
  const brenvo::Prefs p = sent_record();
  auto a = set({{"prefs", json::parse(kSent)}});
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.text, brenvo::prefs_compact(p));
  // Stored as sent, blank base path included; only the reader fills it in.
  EXPECT_EQ(fake::read_file(file()), brenvo::prefs_file_text(p));
  EXPECT_EQ(std::vector<std::string>{"dirudoz.json"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folders.data_dir()))
      names.push_back(e.path().filename());
    return names;
  }());
  EXPECT_EQ(sent(), std::vector<brenvo::HotkeyList>{brenvo::hotkey_list(p)});
  EXPECT_EQ(brenvo::current_dirudoz_tab(), "shots");

  auto stored = fake::invoke_and_wait(app, "dirudoz_prefs");
  brenvo::Prefs loaded = p;
  loaded.screenshot.basePath = folders.pictures + "/Screenshots";
  EXPECT_EQ(stored.text, brenvo::prefs_compact(loaded));

  // An empty lastTab is stored, and the remembered tab stays.
  auto empty_tab = set({{"prefs", {{"lastTab", ""}}}});
  ASSERT_TRUE(empty_tab.ok) << empty_tab;
  EXPECT_EQ(brenvo::current_dirudoz_tab(), "shots");
  EXPECT_NE(fake::read_file(file()).find("\"lastTab\": \"\","), std::string::npos);
  EXPECT_EQ(sent(), std::vector<brenvo::HotkeyList>{brenvo::hotkey_list(brenvo::Prefs{})});
}

TEST_F(SetPrefs, RefusalsTouchNothing) {
  fs::create_directories(folders.data_dir());
  const std::string before = R"({"lastTab":"uk"})";
  fake::write_file(file(), before);
  brenvo::remember_dirudoz_tab("info");
  const std::string prefix = "invalid args `prefs` for command `dirudoz_set_prefs`: ";
  const std::pair<json, std::string> cases[] = {
      {json::object(), "command dirudoz_set_prefs missing required key prefs"},
      {{{"prefs", nullptr}}, "invalid type: null, expected struct Prefs"},
      {{{"prefs", json::parse(R"([true,true,{},{},"b","p",false,false,1,true,{},{},"shots","",
                                   true,"left",1])")}},
       "invalid length 17, expected struct Prefs with 16 elements"},
      {{{"prefs", {{"lastTab", "shots"}, {"activationMode", 256}}}},
       "invalid value: integer `256`, expected u8"},
  };
  for (const auto& [args, cause] : cases) {
    SCOPED_TRACE(args.dump());
    auto a = set(args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error().rfind(prefix, 0), 0u) << a.error();
    EXPECT_NE(a.error().find(cause), std::string::npos) << a.error();
    EXPECT_EQ(fake::read_file(file()), before);
    // The stored record's bindings again, so a capture pause ends here too.
    EXPECT_EQ(sent(), std::vector<brenvo::HotkeyList>{brenvo::hotkey_list(brenvo::prefs_load())});
    EXPECT_EQ(brenvo::current_dirudoz_tab(), "info");
  }
}

// Refused as the other stored records are: by the strict reader's rules, with
// the decoder's message naming the key. The payload holds a repeated key's
// last value and the shell's note of the repeat.
TEST_F(SetPrefs, RepeatedKeysAndOverlongMembersAreRefused) {
  fs::create_directories(folders.data_dir());
  const std::string before = R"({"lastTab":"uk"})";
  fake::write_file(file(), before);
  const std::string prefix = "invalid args `prefs` for command `dirudoz_set_prefs`: ";
  struct Case {
    const char* what;
    json prefs;
    std::set<std::string> repeated;
    std::string cause;
  } cases[] = {
      {"a repeated badge", {{"badge", "second"}}, {"/prefs/badge"}, "duplicate field `badge`"},
      {"a repeated key inside a binding", {{"keys", {{"uk", {{"key", "F7"}}}}}},
       {"/prefs/keys/uk/key"}, "duplicate field `key` at /keys/uk"},
      {"a badge past the bound", {{"badge", std::string(brenvo::kPrefsTextBound + 1, 'x')}}, {},
       "invalid length 4097, expected a string of at most 4096 bytes at /badge"},
      {"a badge of 2,049 Cyrillic letters",
       {{"badge", [] {
          std::string t;
          for (int i = 0; i < 2049; ++i)
            t += "ж";
          return t;
        }()}},
       {}, "invalid length 4098, expected a string of at most 4096 bytes at /badge"},
      {"a long search text", {{"search", {{"uk", std::string(5000, 'x')}}}}, {},
       "invalid length 5000, expected a string of at most 4096 bytes at /search/uk"},
      {"too many categories",
       {{"screenshot", {{"categories", std::vector<std::string>(brenvo::kPrefsListBound + 1, "a")}}}},
       {}, "invalid length 257, expected a sequence of at most 256 elements at /screenshot/categories"},
      {"a long frequent code",
       {{"frequent", {{"koap", {"1.1", std::string(brenvo::kPrefsItemBound + 1, '1')}}}}}, {},
       "invalid length 256, expected a string of at most 255 bytes at /frequent/koap/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::Call call = fake::page_call("dirudoz_set_prefs", {{"prefs", c.prefs}});
    call.payload.duplicates = c.repeated;
    auto a = fake::invoke_and_wait(app, std::move(call), fake::kAtOnce);
    EXPECT_FALSE(a.ok) << a;
    EXPECT_EQ(a.error(), prefix + c.cause);
    EXPECT_EQ(fake::read_file(file()), before);
    EXPECT_EQ(sent(), std::vector<brenvo::HotkeyList>{brenvo::hotkey_list(brenvo::prefs_load())});
  }
  // Right at the bounds the record is stored.
  brenvo::Prefs full;
  full.badge = std::string(brenvo::kPrefsTextBound, 'x');
  full.screenshot.categories.assign(brenvo::kPrefsListBound, std::string(brenvo::kPrefsItemBound, 'c'));
  auto a = set({{"prefs", json::parse(brenvo::prefs_compact(full))}});
  EXPECT_TRUE(a.ok) << a;
  EXPECT_EQ(fake::read_file(file()), brenvo::prefs_file_text(full));
}

// "Назначить" pauses every hotkey; the store that ends the capture registers
// the stored bindings again even when the page's record is refused.
TEST_F(SetPrefs, RefusedStoreAfterACapturePauseRegistersTheStoredKeys) {
  brenvo::Prefs stored;
  stored.keys.koap.key = "Ctrl+F5";
  stored.keys.presentation.key = "Alt+2";
  ASSERT_TRUE(set({{"prefs", json::parse(brenvo::prefs_compact(stored))}}).ok);
  ASSERT_EQ(sent().size(), 1u);
  ASSERT_TRUE(fake::invoke_and_wait(app, "dirudoz_capture_pause").ok);
  brenvo::Prefs refused = stored;
  refused.keys.uk.key = "F7";
  refused.screenshot.categories = {std::string(brenvo::kPrefsItemBound + 1, 'c')};
  EXPECT_FALSE(set({{"prefs", json::parse(brenvo::prefs_compact(refused))}}).ok);
  EXPECT_EQ(sent(), (std::vector<brenvo::HotkeyList>{{}, brenvo::hotkey_list(stored)}));
  EXPECT_EQ(fake::invoke_and_wait(app, "dirudoz_prefs").text,
            brenvo::prefs_compact([&] {
              brenvo::Prefs p = stored;
              p.screenshot.basePath = folders.pictures + "/Screenshots";
              return p;
            }()));
}

// A store with the cleaner on restarts its countdown, also when nothing changed;
// with it off, or refused, the countdown runs on.
TEST_F(SetPrefs, StoringWithTheCleanerOnRestartsItsCountdown) {
  auto clock = std::make_shared<fake::StepClock>();
  brenvo::runtime::set_clock(clock);
  brenvo::memory_mark_clean();
  clock->sleep_for(std::chrono::seconds(100));
  ASSERT_EQ(brenvo::memory_cooldown_ms(), 200000u);
  EXPECT_TRUE(set({{"prefs", {{"autoMemoryClean", true}}}}).ok);
  EXPECT_EQ(brenvo::memory_cooldown_ms(), 300000u);
  clock->sleep_for(std::chrono::seconds(40));
  EXPECT_TRUE(set({{"prefs", {{"autoMemoryClean", true}}}}).ok);
  EXPECT_EQ(brenvo::memory_cooldown_ms(), 300000u);
  clock->sleep_for(std::chrono::seconds(50));
  EXPECT_TRUE(set({{"prefs", {{"autoMemoryClean", false}}}}).ok);
  EXPECT_FALSE(set({{"prefs", {{"autoMemoryClean", 1}}}}).ok);
  EXPECT_EQ(brenvo::memory_cooldown_ms(), 250000u);
  brenvo::runtime::set_clock(nullptr);
}

// The page learns that the record was not stored; what it governs still applies.
TEST_F(SetPrefs, FailedWriteIsRefusedButTheRecordStillApplies) {
  fs::create_directories(folders.config);
  fake::write_file(folders.data_dir(), "a file where the data folder should be");
  auto a = set({{"prefs", json::parse(kSent)}});
  EXPECT_FALSE(a.ok) << a;
  EXPECT_EQ(a.error(),
            "Не удалось сохранить настройки справочника: " + brenvo::file_reason(ENOTDIR));
  EXPECT_EQ(sent(), std::vector<brenvo::HotkeyList>{brenvo::hotkey_list(sent_record())});
  EXPECT_EQ(brenvo::current_dirudoz_tab(), "shots");
  EXPECT_EQ(fake::read_file(folders.data_dir()), "a file where the data folder should be");
}

// The launcher on the loopback host: stored, answered, read back; a folder
// that cannot be written is reported to the caller.
TEST(SetPrefsProcess, StoredRecordIsAnsweredByDirudozPrefs) {
  fake::Machine machine;
  {
    fake::LoopbackHost host(machine);
    ASSERT_FALSE(host.url.empty());
    brenvo::Prefs p;
    p.lastTab = "uk";
    p.keys.koap.key = "Ctrl+F5";
    p.screenshot.basePath = "/shots";
    auto r = host.ctl({"invoke", "dirudoz_set_prefs",
                       R"({"prefs":{"lastTab":"uk","keys":{"koap":{"key":"Ctrl+F5"}},)"
                       R"("screenshot":{"basePath":"/shots"}}})"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, brenvo::prefs_compact(p) + "\n");
    EXPECT_EQ(fake::read_file(machine.data_dir() + "/dirudoz.json"), brenvo::prefs_file_text(p));
    auto back = host.ctl({"invoke", "dirudoz_prefs"});
    EXPECT_EQ(back.code, 0);
    EXPECT_EQ(back.out, r.out);
    // The stored tab is the one the reference window opens on.
    EXPECT_EQ(host.ctl({"invoke", "dirudoz_toggle"}).out, "true\n");
    EXPECT_EQ(host.window("dirudoz")["initScript"],
              "window.__DIRUDOZ__=true;window.__DIRUDOZ_TAB__=\"uk\";");
  }

  fake::Machine blocked;
  fs::create_directories(blocked.root + "/config");
  fake::write_file(blocked.data_dir(), "");
  fake::LoopbackHost host(blocked);
  ASSERT_FALSE(host.url.empty());
  auto r = host.ctl({"invoke", "dirudoz_set_prefs", R"({"prefs":{"lastTab":"uk"}})"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            json("Не удалось сохранить настройки справочника: " + brenvo::file_reason(ENOTDIR))
                    .dump() +
                "\n");
}

} // namespace

namespace {

// Files that older versions wrote, before the bounds: loaded at start-up,
// stored by the page as it opens (the core's record, as the page merges
// it) and read again after a restart, each keeps every member it had, cut to
// its bound where past it; the player is told once.
TEST_F(SetPrefs, FilesOfOlderVersionsKeepEveryMemberThroughTheFirstStore) {
  std::vector<std::string> codes, categories;
  for (int i = 0; i < 300; ++i) {
    codes.push_back(std::to_string(i + 1) + ".1");
    categories.push_back("Категория " + std::to_string(i));
  }
  categories[3].clear();
  for (int i = 0; i < 128; ++i)
    categories[3] += "д";
  categories[3] += "x"; // 257 bytes
  std::string presentation;
  while (presentation.size() < 5000)
    presentation += "Добрый день, ";
  const json player = {
      {"saveSearch", false},
      {"frequent", {{"koap", codes}, {"uk", json::array({"264"})}}},
      {"badge", "Жетон №-0042"},
      {"presentation", presentation},
      {"badgeAutoSend", true},
      {"activationMode", 2},
      {"autoMemoryClean", false},
      {"keys", {{"koap", {{"key", "Ctrl+F5"}}}, {"info", {{"key", "F4"}, {"enabled", false}}}}},
      {"screenshot", {{"basePath", "/home/игрок/Снимки"}, {"categories", categories}}},
      {"lastTab", "settings"},
      {"navSide", "right"},
      {"version", 3},
  };
  brenvo::Prefs expected;
  expected.saveSearch = false;
  expected.frequent.koap.assign(codes.end() - brenvo::kPrefsListBound, codes.end());
  expected.frequent.uk = {"264"};
  expected.badge = "Жетон №-0042";
  expected.presentation = presentation.substr(0, brenvo::kPrefsTextBound);
  while ((static_cast<unsigned char>(presentation[expected.presentation.size()]) & 0xC0) == 0x80)
    expected.presentation.pop_back();
  expected.badgeAutoSend = true;
  expected.activationMode = 2;
  expected.autoMemoryClean = false;
  expected.keys.koap = {"Ctrl+F5", true};
  expected.keys.info = {"F4", false};
  expected.screenshot.basePath = "/home/игрок/Снимки";
  expected.screenshot.categories.assign(categories.begin(),
                                        categories.begin() + brenvo::kPrefsListBound);
  expected.screenshot.categories[3].resize(254); // 127 letters: the 255th byte splits one
  expected.lastTab = "settings";
  expected.navSide = "right";

  json past_size = player;
  past_size["history"] = std::string(brenvo::kPrefsFileBound, 'h');
  const std::pair<const char*, std::string> files[] = {
      {"every member past its bound, with an unknown member", player.dump(2)},
      {"a file past the size bound", past_size.dump()},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    fs::create_directories(folders.data_dir());
    ASSERT_TRUE(brenvo::write_file_atomic(file(), text));
    EXPECT_EQ(brenvo::prefs_load(), expected);
    EXPECT_EQ(fake::read_file(file()), text); // loading writes nothing
    (void)app.take_events();
    // The page's first store: the core's record, as the page merges it.
    auto first = set({{"prefs", nlohmann::ordered_json(brenvo::prefs_load())}});
    ASSERT_TRUE(first.ok) << first;
    EXPECT_EQ(brenvo::prefs_load(), expected);
    EXPECT_LT(fake::read_file(file()).size(), brenvo::kPrefsFileBound);
    const auto lists = sent();
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back(), brenvo::hotkey_list(expected));
    const std::string told = app.take_events();
    EXPECT_NE(told.find("toast=\"Настройки справочника из прежней версии длиннее допустимого, "
                        "сокращено: частые статьи, представление, категории скриншотов\""),
              std::string::npos)
        << told;
    // A restart reads what was stored; the next store tells nothing more.
    brenvo::testing::set_prefs_racy_window(0);
    EXPECT_EQ(brenvo::prefs_load(), expected);
    ASSERT_TRUE(set({{"prefs", nlohmann::ordered_json(expected)}}).ok);
    EXPECT_EQ(app.take_events().find("toast="), std::string::npos);
    EXPECT_EQ(brenvo::prefs_load(), expected);
    brenvo::testing::set_prefs_racy_window(2'000'000'000);
  }
}

} // namespace

namespace {

// The texts of the page's events since the last call, `name` only.
std::vector<std::string> told(fake::FakeApp& app, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [event, payload] : app.events_copy())
    if (event == name)
      out.push_back(payload.get<std::string>());
  (void)app.take_events();
  return out;
}

// A file that is there and cannot be read whole loads as the defaults; the
// first store moves it aside as it was, stores the record, and tells the
// page once, in Russian, why and where the original now is.
TEST_F(SetPrefs, AFileThatCannotBeReadIsKeptAsideByTheFirstStore) {
  brenvo::Prefs record;
  record.keys.koap.key = "Ctrl+F5";
  const struct {
    const char* what;
    void (*make)(const std::string& path);
    const char* reason;
  } cases[] = {
      {"a folder in its place", [](const std::string& f) { fs::create_directories(f + "/x"); },
       "на месте файла папка"},
      {"a FIFO in its place", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
       "это не обычный файл"},
      {"a file past the read bound",
       [](const std::string& f) {
         fake::write_file(f, R"({"lastTab":"uk"})");
         ASSERT_EQ(::truncate(f.c_str(), static_cast<off_t>(brenvo::kStoredFileReadBound + 1)), 0);
       },
       "файл больше 64 МиБ"},
      {"no record at its top", [](const std::string& f) { fake::write_file(f, "\"dirudoz\""); },
       "в нём нет записи настроек"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folders.data_dir());
    fs::create_directories(folders.data_dir());
    c.make(file());
    const auto before = fs::status(file()).type();
    const auto size = before == fs::file_type::regular ? fs::file_size(file()) : 0;
    EXPECT_EQ(brenvo::prefs_load(), [] {
      brenvo::Prefs d;
      d.screenshot.basePath = brenvo::default_shots_dir();
      return d;
    }());
    (void)app.take_events();
    auto a = set({{"prefs", json::parse(brenvo::prefs_compact(record))}});
    ASSERT_TRUE(a.ok) << a;
    const std::string kept = file() + ".damaged-1";
    EXPECT_EQ(fs::status(kept).type(), before);
    if (before == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(kept), size);
    }
    EXPECT_EQ(fake::read_file(file()), brenvo::prefs_file_text(record));
    EXPECT_EQ(told(app, "dirudoz:error"),
              std::vector<std::string>{std::string("Файл настроек справочника не прочитан (") +
                                       c.reason + "). Исходный файл перенесён в " + kept});
    EXPECT_EQ(sent(), std::vector<brenvo::HotkeyList>{brenvo::hotkey_list(record)});
    // Read whole now: the next store tells nothing and keeps nothing aside.
    ASSERT_TRUE(set({{"prefs", json::parse(brenvo::prefs_compact(record))}}).ok);
    (void)sent();
    EXPECT_TRUE(told(app, "dirudoz:error").empty());
    EXPECT_FALSE(fs::exists(file() + ".damaged-2"));
  }
}

// Members the file holds and could not read take their defaults, the others
// stay; the page's store of the record as loaded goes through, the file kept
// aside as it was, and the page is told which members could not be read.
TEST_F(SetPrefs, AStoreOverUnreadMembersKeepsTheFileAside) {
  const struct {
    const char* what;
    const char* text;
    const char* names;
  } cases[] = {
      {"a number for the badge and for a key",
       R"({"badge":42,"keys":{"koap":{"key":"Ctrl+F5"},"uk":{"key":7}},"lastTab":"uk"})",
       "жетон, клавиша «УК РФ»"},
      {"a text for a switch of an array-form file", R"([false,"yes"])", "«Частые статьи»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)store_over_damaged(c.text, std::string("не прочитано: ") + c.names);
  }
}

brenvo::Prefs SetPrefs::store_over_damaged(const std::string& text, const std::string& said) {
  fs::remove_all(folders.data_dir());
  fs::create_directories(folders.data_dir());
  fake::write_file(file(), text);
  const brenvo::Prefs loaded = brenvo::prefs_load();
  (void)app.take_events();
  auto stored = set({{"prefs", nlohmann::ordered_json(loaded)}});
  EXPECT_TRUE(stored.ok) << stored;
  EXPECT_EQ(fake::read_file(file() + ".damaged-1"), text);
  EXPECT_EQ(brenvo::prefs_load(), loaded);
  EXPECT_EQ(told(app, "dirudoz:error"),
            std::vector<std::string>{"Файл настроек справочника прочитан не полностью (" + said +
                                     "). Исходный файл перенесён в " + file() + ".damaged-1"});
  EXPECT_EQ(sent(), std::vector<brenvo::HotkeyList>{brenvo::hotkey_list(loaded)});
  return loaded;
}

// A hand edit's slip in the preferences costs only what it breaks: after a
// missing comma, a comment line or a key in single quotes the reading picks
// up at the next member, and the page is told which members were not read.
// A line end ends any text, so a folder path ending in one backslash or a
// badge left open costs that member alone; a badge cut by a quote inside it
// is not read (the game chat would get it cut), and a member in a comment
// never is.
TEST_F(SetPrefs, AHandEditsSlipLosesOnlyWhatItBreaks) {
  brenvo::Prefs player;
  player.screenshot.basePath = "/home/игрок/Снимки";
  player.screenshot.categories = {"Дорога", "Пост"};
  player.lastTab = "uk";
  player.keys.koap.key = "Ctrl+F5";
  player.badge = "Жетон ФСБ №-0042";
  const std::string text = brenvo::prefs_file_text(player);
  // The top-level member's line (the last of that name: a binding is named
  // "screenshot" too).
  auto line_at = [&](const std::string& member) { return text.rfind("\"" + member + "\": "); };
  std::string no_comma = text;
  no_comma.erase(text.find(',', line_at("frequentEnabled")), 1);
  std::string commented = text;
  commented.insert(line_at("screenshot"), "// мои снимки\n  ");
  std::string quoted = text;
  quoted.replace(line_at("lastTab"), 9, "'lastTab'");
  brenvo::Prefs no_tab = player;
  no_tab.lastTab = "koap";
  brenvo::Prefs no_folder = player;
  no_folder.screenshot.basePath = brenvo::default_shots_dir();
  brenvo::Prefs no_badge = player;
  no_badge.badge = brenvo::Prefs{}.badge;
  // The text with `from` (which it holds once) replaced, and where that stood.
  auto with = [&](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    return std::make_pair(std::string(text).replace(at, from.size(), to), at);
  };
  const auto path = with(R"("/home/игрок/Снимки")", R"("C:\Users\me\Pictures\")");
  const auto open = with(R"("Жетон ФСБ №-0042")", R"("Жетон ФСБ №-0042)");
  const auto quoted_badge = with(R"("Жетон ФСБ №-0042")", R"("Жетон "ФСБ" №-0042")");
  const auto comment = with(R"("lastTab": "uk",)", "/* было:\n  \"lastTab\": \"shots\",\n  */");
  const struct {
    const char* what;
    std::string text;
    brenvo::Prefs loaded;
    std::string said;
  } cases[] = {
      {"a comma missing on line 3 of 61", no_comma, player, "текст испорчен со строки 4, знака 3"},
      {"a comment line before the screenshot settings", commented, player,
       "текст испорчен со строки 49, знака 3"},
      {"the last tab's key in single quotes", quoted, no_tab,
       "не прочитано: последняя вкладка; текст испорчен со строки 57, знака 3"},
      {"the folder path ending in one backslash", path.first, no_folder,
       "не прочитано: папка скриншотов; " + fake::spoilt_at(path.first, path.second)},
      {"the badge left open", open.first, no_badge,
       "не прочитано: жетон; " + fake::spoilt_at(open.first, open.second)},
      {"a quote inside the badge", quoted_badge.first, no_badge,
       "не прочитано: жетон; " + fake::spoilt_at(quoted_badge.first, quoted_badge.second)},
      {"the last tab in a comment over several lines", comment.first, no_tab,
       fake::spoilt_at(comment.first, comment.second)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(store_over_damaged(c.text, c.said), c.loaded);
  }
}

} // namespace
