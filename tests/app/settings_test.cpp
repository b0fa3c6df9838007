#include "core/app/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file_reason.h"
#include "base/files.h"
#include "core/app/folders.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Points the roaming folder at a fresh temporary folder, so app_data_dir() is
// <tmp>/roaming/BRENVO and nothing outside the temporary folder is touched.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brenvo-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    roaming_ = root_ + "/roaming";
    point_roaming_at(roaming_);
  }
  void TearDown() override {
    platform::set_known_folder_override({});
    fs::remove_all(root_);
  }

  void point_roaming_at(const std::string& dir) {
    platform::set_known_folder_override(
        [dir](platform::KnownFolder which) -> std::optional<std::string> {
          if (which == platform::KnownFolder::RoamingAppData)
            return dir;
          return std::nullopt;
        });
  }

  std::string data_dir() const { return roaming_ + "/BRENVO"; }
  std::string file() const { return data_dir() + "/settings.json"; }
  static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  void write_file(const std::string& text) {
    fs::create_directories(data_dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
  std::string roaming_;
};

Settings stored_record() {
  Settings s;
  s.autoLogin = false;
  s.minimizeOnPlay = false;
  s.lastServerId = "srv-2";
  s.gtaPath = "/games/gta";
  s.ragePath = "/games/rage";
  return s;
}

constexpr const char* kDefaultFile = R"({
  "autoLogin": true,
  "minimizeOnPlay": true,
  "lastServerId": null,
  "gtaPath": null,
  "ragePath": null
})";

TEST_F(SettingsTest, PathIsInTheDataFolder) {
  EXPECT_EQ(settings_path(), file());
  EXPECT_EQ(settings_path(), app_data_dir() + "/settings.json");
}

TEST_F(SettingsTest, WrittenFormsOfTheDefaultRecord) {
  EXPECT_EQ(settings_file_text(Settings{}), kDefaultFile);
  EXPECT_EQ(settings_compact(Settings{}),
            R"({"autoLogin":true,"minimizeOnPlay":true,"lastServerId":null,"gtaPath":null,)"
            R"("ragePath":null})");
}

TEST_F(SettingsTest, CyrillicPathWithBackslashesIsWrittenExactly) {
  auto r = settings_set(json{{"gtaPath", "C:\\Игры\\GTA V"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(), R"({
  "autoLogin": true,
  "minimizeOnPlay": true,
  "lastServerId": null,
  "gtaPath": "C:\\Игры\\GTA V",
  "ragePath": null
})");
  EXPECT_EQ(settings_load().gtaPath, "C:\\Игры\\GTA V");
}

struct ReadCase {
  const char* name;
  std::optional<std::string> file; // none: no file at all
  Settings expected;
};

Settings with_gta(std::string path) {
  Settings s;
  s.gtaPath = std::move(path);
  return s;
}

// {"gtaPath":"/g","x": followed by `arrays` nested arrays: the object is one level.
std::string nested_file(size_t arrays) {
  return R"({"gtaPath":"/g","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

TEST_F(SettingsTest, ReaderTable) {
  const std::string at_bound = nested_file(kJsonDepthBound - 1);
  const std::string past_bound = nested_file(kJsonDepthBound);
  // Reading it must cost in proportion to its size, not to the square of its depth.
  const std::string very_deep = nested_file(200000);
  Settings by_position;
  by_position.autoLogin = false;
  by_position.minimizeOnPlay = false;
  by_position.lastServerId = "srv";
  Settings nulls;
  nulls.autoLogin = false;
  const std::string long_path = "/" + std::string(kSettingsTextBound - 1, 'p');
  const std::string in_file = R"({"gtaPath":"/g"})";
  const std::string blanks(kSettingsFileBound - in_file.size(), ' ');

  const ReadCase cases[] = {
      {"no file", std::nullopt, Settings{}},
      {"gtaPath only", R"({"gtaPath":"/g"})", with_gta("/g")},
      {"white space around", " \t\r\n{\"gtaPath\":\"/g\"}\r\n\t ", with_gta("/g")},
      // A member that cannot be read keeps its default alone.
      {"autoLogin text", R"({"autoLogin":"yes","gtaPath":"/g"})", with_gta("/g")},
      {"autoLogin null", R"({"autoLogin":null,"gtaPath":"/g"})", with_gta("/g")},
      {"texts null", R"({"autoLogin":false,"gtaPath":null,"ragePath":null})", nulls},
      {"text of wrong type", R"({"gtaPath":"/g","ragePath":5})", with_gta("/g")},
      {"duplicate member", R"({"gtaPath":"/g","gtaPath":"/h"})", Settings{}},
      {"duplicate unknown member", R"({"x":1,"x":2,"gtaPath":"/g"})", with_gta("/g")},
      {"unknown member", R"({"theme":{"dark":[1,null]},"gtaPath":"/g"})", with_gta("/g")},
      {"case differs", R"({"gtapath":"/low","gtaPath":"/g","GTAPATH":"/up"})", with_gta("/g")},
      // A text that is no valid JSON keeps the members it still holds.
      {"byte-order mark", "\xEF\xBB\xBF{\"gtaPath\":\"/g\"}", with_gta("/g")},
      {"invalid UTF-8", "{\"gtaPath\":\"/g\xFF\"}", Settings{}},
      {"invalid UTF-8 elsewhere", "{\"gtaPath\":\"/g\",\"x\":\"\xFF\"}", with_gta("/g")},
      {"trailing garbage", R"({"gtaPath":"/g"} x)", with_gta("/g")},
      {"second value", R"({"gtaPath":"/g"}{})", with_gta("/g")},
      {"syntax error", R"({"gtaPath":"/g",})", with_gta("/g")},
      {"cut short", R"({"autoLogin":false,"gtaPath":"/g","rageP)", [] {
         Settings s = with_gta("/g");
         s.autoLogin = false;
         return s;
       }()},
      {"empty file", "", Settings{}},
      {"not an object", "true", Settings{}},
      {"array of 3", R"([false,false,"srv"])", by_position},
      {"array with null texts", R"([true,true,null,"/g",null])", with_gta("/g")},
      {"array of 6", R"([false,false,"srv",null,null,"sixth"])", by_position},
      {"array wrong-typed", R"([true,"/g"])", Settings{}},
      {"array null boolean", R"([null])", Settings{}},
      {"nested at the bound", at_bound, with_gta("/g")},
      {"nested past the bound", past_bound, with_gta("/g")},
      {"nested 200000 deep", very_deep, with_gta("/g")},
      {"text at the bound", R"({"gtaPath":")" + long_path + "\"}", with_gta(long_path)},
      // Past a bound: the text cut to it at a character boundary, the file
      // read whole.
      {"text past the bound", R"({"gtaPath":")" + long_path + "x\"}", with_gta(long_path)},
      {"text past the bound inside a character",
       R"({"gtaPath":")" + long_path.substr(1) + "\u0436\"}", with_gta(long_path.substr(1))},
      {"file at the bound", in_file + blanks, with_gta("/g")},
      {"file past the bound by a blank", in_file + blanks + " ", with_gta("/g")},
      {"unknown member past the bound",
       R"({"gtaPath":"/g","x":")" + std::string(kSettingsFileBound, 'x') + "\"}", with_gta("/g")},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    if (c.file)
      write_file(*c.file);
    EXPECT_EQ(settings_load(), c.expected);
    // Reading never writes, not even the defaults of a missing file.
    EXPECT_EQ(fs::exists(file()), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(read_file(), *c.file);
    }
  }
}

TEST_F(SettingsTest, DecoderMessagesNameTheRecordAndTheMember) {
  auto too_long =
      decode_settings(json::array({true, true, nullptr, nullptr, nullptr, nullptr}), nullptr);
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().find("struct Settings"), std::string::npos) << too_long.error();

  auto wrong = decode_settings(json::parse("7"), nullptr);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().find("struct Settings"), std::string::npos) << wrong.error();

  auto parsed = parse_strict_json(R"({"patch":{"ragePath":"a","ragePath":"b"}})");
  ASSERT_TRUE(parsed.ok());
  // Without the table the repeat is invisible; with it and the right pointer it is refused.
  EXPECT_TRUE(decode_settings(parsed->value["patch"], nullptr).ok());
  auto dup = decode_settings(parsed->value["patch"], &*parsed, "/patch");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("`ragePath`"), std::string::npos) << dup.error();
}

struct SetCase {
  const char* name;
  json patch;
  Settings expected;
};

TEST_F(SettingsTest, SetTable) {
  const Settings base = stored_record();
  Settings cleared = base;
  cleared.gtaPath.reset();
  Settings changed = base;
  changed.autoLogin = true;
  changed.ragePath = "/other/rage";

  const SetCase cases[] = {
      {"patch null", nullptr, base},
      {"patch true", true, base},
      {"patch number", 5, base},
      {"patch array", json::array({false, false}), base},
      {"patch text", "gtaPath", base},
      {"empty object", json::object(), base},
      {"gtaPath null clears", json{{"gtaPath", nullptr}}, cleared},
      {"minimizeOnPlay null changes nothing", json{{"minimizeOnPlay", nullptr}}, base},
      {"valid next to invalid changes nothing",
       json{{"lastServerId", "srv-9"}, {"minimizeOnPlay", "yes"}}, base},
      {"only unknown keys", json{{"theme", "dark"}, {"GTAPATH", "/x"}}, base},
      {"two valid members", json{{"autoLogin", true}, {"ragePath", "/other/rage"}}, changed},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(settings_save(base).ok());
    auto r = settings_set(c.patch);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.expected);
    EXPECT_EQ(settings_load(), c.expected);
    EXPECT_EQ(read_file(), settings_file_text(c.expected));
  }
}

// A text past the bound is refused with a reason and nothing is stored; at
// the bound, even a text that JSON writes six bytes a byte, the file stays
// within what the reader takes.
TEST_F(SettingsTest, SetKeepsTheRecordWithinItsBounds) {
  const std::string over(kSettingsTextBound + 1, 'a');
  const std::string controls(kSettingsTextBound, '\x01');
  for (const char* member : {"lastServerId", "gtaPath", "ragePath"}) {
    SCOPED_TRACE(member);
    ASSERT_TRUE(settings_save(stored_record()).ok());
    const std::string before = read_file();
    auto r = settings_set(json{{member, over}, {"autoLogin", true}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Настройки не сохранены"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(member), std::string::npos) << r.error();
    EXPECT_EQ(read_file(), before);
    Settings big = stored_record();
    big.gtaPath = over;
    EXPECT_FALSE(settings_save(big).ok());
    EXPECT_FALSE(settings_update([&](Settings& s) { s.ragePath = over; }).ok());
    EXPECT_EQ(read_file(), before);
  }
  auto r = settings_set(json{{"lastServerId", controls},
                             {"gtaPath", controls},
                             {"ragePath", controls},
                             {"huge", std::string(4u << 20, 'h')}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_LE(read_file().size(), kSettingsFileBound);
  EXPECT_EQ(settings_load(), *r);
  EXPECT_EQ(settings_load().ragePath, controls);
}

TEST_F(SettingsTest, SetWithoutFileStoresTheDefaults) {
  auto r = settings_set(nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Settings{});
  EXPECT_EQ(read_file(), kDefaultFile);
}

TEST_F(SettingsTest, SetOverDamagedFileKeepsWhatItHolds) {
  write_file("{\"autoLogin\":false,");
  auto r = settings_set(json{{"lastServerId", "srv-1"}});
  ASSERT_TRUE(r.ok()) << r.error();
  Settings expected;
  expected.autoLogin = false;
  expected.lastServerId = "srv-1";
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(settings_load(), expected);
}

// A FIFO would block the open until some writer came, and then never end.
TEST_F(SettingsTest, FifoInPlaceOfTheFileReadsAsDamaged) {
  fs::create_directories(data_dir());
  ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0) << std::strerror(errno);
  EXPECT_EQ(settings_load(), Settings{});
  EXPECT_TRUE(fs::is_fifo(file()));
}

TEST_F(SettingsTest, SaveLeavesOnlyTheFile) {
  ASSERT_TRUE(settings_save(stored_record()).ok());
  ASSERT_TRUE(settings_save(Settings{}).ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data_dir()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_file(), kDefaultFile);
}

TEST_F(SettingsTest, FailingSaveIsReported) {
  ASSERT_TRUE(settings_save(stored_record()).ok());
  // A data folder under a regular file cannot be created.
  std::ofstream(root_ + "/blocker") << "x";
  point_roaming_at(root_ + "/blocker/roaming");
  const std::string cause = file_reason(ENOTDIR);

  auto r = settings_set(json{{"gtaPath", "/new"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Не удалось сохранить настройки: " + cause);

  Status saved = settings_save(Settings{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), cause);

  bool called = false;
  Status updated = settings_update([&](Settings& s) {
    called = true;
    s.gtaPath = "/new";
  });
  EXPECT_TRUE(called);
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error(), "Не удалось сохранить настройки: " + cause);

  // The stored record in the reachable folder is untouched.
  point_roaming_at(roaming_);
  EXPECT_EQ(settings_load(), stored_record());
}

TEST_F(SettingsTest, UpdateModifiesTheStoredRecord) {
  ASSERT_TRUE(settings_save(stored_record()).ok());
  ASSERT_TRUE(settings_update([](Settings& s) { s.ragePath = "/picked"; }).ok());
  Settings expected = stored_record();
  expected.ragePath = "/picked";
  EXPECT_EQ(settings_load(), expected);
}

// Each writer changes a member of its own and checks, before each change,
// that the value it wrote last is still stored. Should one read-merge-write
// interleave with the other's, its save restores the other's older value.
TEST_F(SettingsTest, ConcurrentWritersKeepEachOthersMembers) {
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::atomic<int> lost{0};
  std::thread setter([&] {
    std::optional<std::string> mine;
    for (int i = 0; i < kRounds; ++i) {
      if (settings_load().lastServerId != mine)
        ++lost;
      mine = "srv-" + std::to_string(i);
      auto r = settings_set(json{{"lastServerId", *mine}});
      if (!r.ok() || r->lastServerId != mine)
        ++failures;
    }
  });
  std::thread updater([&] {
    std::optional<std::string> mine;
    for (int i = 0; i < kRounds; ++i) {
      Status st = settings_update([&](Settings& s) {
        if (s.gtaPath != mine)
          ++lost;
        mine = "/gta-" + std::to_string(i);
        s.gtaPath = mine;
      });
      if (!st.ok())
        ++failures;
    }
  });
  setter.join();
  updater.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  Settings s = settings_load();
  EXPECT_EQ(s.lastServerId, "srv-" + std::to_string(kRounds - 1));
  EXPECT_EQ(s.gtaPath, "/gta-" + std::to_string(kRounds - 1));
}

} // namespace
} // namespace brenvo

namespace brenvo {
namespace {

// Files that older versions (before the bounds) or other programs left: each
// goes through the load, the launcher's first store of one member and a
// restart, and keeps every member it had, cut to the bounds where past them.
TEST_F(SettingsTest, FilesOfOlderVersionsKeepEveryMemberThroughAStore) {
  const std::string head = R"({"autoLogin":false,"lastServerId":"srv-2","gtaPath":"C:\\Games\\GTA V",)"
                           R"("ragePath":"C:\\RAGEMP")";
  Settings base;
  base.autoLogin = false;
  base.lastServerId = "srv-2";
  base.gtaPath = "C:\\Games\\GTA V";
  base.ragePath = "C:\\RAGEMP";
  // 33,000 bytes of a Cyrillic path: the bound falls inside a character.
  std::string long_gta = "/";
  while (long_gta.size() < 33000)
    long_gta += "Игры";
  std::string clipped_gta = long_gta.substr(0, kSettingsTextBound);
  while ((static_cast<unsigned char>(long_gta[clipped_gta.size()]) & 0xC0) == 0x80)
    clipped_gta.pop_back();
  const std::string unknown_pad =
      std::string(kSettingsFileBound + 1 - head.size() - std::string(R"(,"theme":"")").size() - 1,
                  't');
  struct OldFile {
    const char* name;
    std::string text;
    Settings loaded;
    bool clipped;
  };
  const OldFile files[] = {
      {"an unknown member, the file one byte over 1 MiB",
       head + R"(,"theme":")" + unknown_pad + "\"}", base, false},
      {"a gtaPath of 33,000 bytes",
       R"({"autoLogin":false,"lastServerId":"srv-2","gtaPath":")" + long_gta +
           R"(","ragePath":"C:\\RAGEMP"})",
       [&] {
         Settings s = base;
         s.gtaPath = clipped_gta;
         return s;
       }(),
       true},
      {"a lastServerId of 40,000 bytes and an unknown list",
       R"({"autoLogin":false,"lastServerId":")" + std::string(40000, 's') +
           R"(","gtaPath":"C:\\Games\\GTA V","ragePath":"C:\\RAGEMP","recent":[1,2,{"x":null}]})",
       [&] {
         Settings s = base;
         s.lastServerId = std::string(kSettingsTextBound, 's');
         return s;
       }(),
       true},
  };
  for (const OldFile& f : files) {
    SCOPED_TRACE(f.name);
    fs::remove_all(data_dir());
    write_file(f.text);
    if (std::string(f.name).find("1 MiB") != std::string::npos) {
      ASSERT_EQ(read_file().size(), kSettingsFileBound + 1);
    }
    EXPECT_EQ(settings_load(), f.loaded);
    EXPECT_EQ(read_file(), f.text); // loading writes nothing
    (void)take_settings_notice();
    // The launcher window stores one member; the others stay as loaded.
    auto r = settings_set(json{{"minimizeOnPlay", false}});
    ASSERT_TRUE(r.ok()) << r.error();
    Settings expected = f.loaded;
    expected.minimizeOnPlay = false;
    EXPECT_EQ(*r, expected);
    // Told once, in Russian, when something had to be cut.
    auto notice = take_settings_notice();
    EXPECT_EQ(notice.has_value(), f.clipped);
    if (notice) {
      EXPECT_EQ(*notice, "Настройки лаунчера из прежней версии длиннее 32768 байт и сокращены: " +
                             std::string(f.loaded.gtaPath != base.gtaPath ? "папка GTA V"
                                                                          : "последний сервер"))
          << *notice;
    }
    // A restart reads what was stored; the next store tells nothing more.
    EXPECT_EQ(settings_load(), expected);
    ASSERT_TRUE(settings_set(json{{"autoLogin", false}}).ok());
    EXPECT_FALSE(take_settings_notice().has_value());
    EXPECT_EQ(settings_load(), expected);
  }
}

// A file not read whole is never lost and never refuses a store: the first
// store moves it aside as it was, to a name beside it that replaces no
// earlier one, stores the record with every member that was read, and tells
// the player once where the original now is.
TEST_F(SettingsTest, AStoreKeepsAFileNotReadWholeAside) {
  (void)take_settings_notice();
  const std::string text = R"({"autoLogin":"yes","gtaPath":"C:\\Games\\GTA V","ragePath":"C:\\RAGEMP"})";
  write_file(text);
  fs::create_directories(file() + ".damaged-1"); // an earlier one stays
  Settings loaded;
  loaded.gtaPath = "C:\\Games\\GTA V";
  loaded.ragePath = "C:\\RAGEMP";
  EXPECT_EQ(settings_load(), loaded);
  auto stored = settings_set(json{{"lastServerId", "srv-1"}});
  ASSERT_TRUE(stored.ok()) << stored.error();
  Settings expected = loaded;
  expected.lastServerId = "srv-1";
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(read_file(), settings_file_text(expected));
  EXPECT_TRUE(fs::is_directory(file() + ".damaged-1"));
  EXPECT_EQ((std::stringstream() << std::ifstream(file() + ".damaged-2").rdbuf()).str(), text);
  EXPECT_EQ(take_settings_notice(),
            "Файл настроек прочитан не полностью (не прочитано: «Входить автоматически»). "
            "Исходный файл перенесён в " + file() + ".damaged-2");
  ASSERT_TRUE(settings_update([](Settings& s) { s.ragePath = "/picked"; }).ok());
  EXPECT_EQ(take_settings_notice(), std::nullopt);
  EXPECT_FALSE(fs::exists(file() + ".damaged-3"));

  // Nothing of it could be read: the defaults stand, the store goes through.
  const struct {
    const char* what;
    void (*make)(const std::string& path);
    const char* reason;
  } unreadable[] = {
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
       "это не обычный файл"},
      {"a folder", [](const std::string& f) { fs::create_directories(f + "/x"); },
       "на месте файла папка"},
      {"a value that is no record",
       [](const std::string& f) { std::ofstream(f, std::ios::binary) << "true"; },
       "в нём нет записи настроек"},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.what);
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    u.make(file());
    const auto kind = fs::status(file()).type();
    ASSERT_TRUE(settings_update([](Settings& s) { s.gtaPath = "/picked"; }).ok());
    EXPECT_EQ(fs::status(file() + ".damaged-1").type(), kind);
    EXPECT_EQ(settings_load(), with_gta("/picked"));
    EXPECT_EQ(take_settings_notice(), std::string("Файл настроек не прочитан (") + u.reason +
                                          "). Исходный файл перенесён в " + file() + ".damaged-1");
  }
}

// A settings file that is a link: the store writes the link's target, in the
// target's folder, and the link stays.
TEST_F(SettingsTest, AStoreWritesTheTargetOfALink) {
  fs::create_directories(data_dir());
  fs::create_directories(root_ + "/elsewhere");
  const std::string target = root_ + "/elsewhere/mine.json";
  std::ofstream(target) << R"({"gtaPath":"/g"})";
  fs::create_symlink("../../elsewhere/mine.json", file());
  ASSERT_TRUE(settings_set(json{{"autoLogin", false}}).ok());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), "../../elsewhere/mine.json");
  Settings expected = with_gta("/g");
  expected.autoLogin = false;
  EXPECT_EQ(read_file(), settings_file_text(expected));
  EXPECT_EQ(settings_load(), expected);
  EXPECT_EQ(names_in(root_ + "/elsewhere"), std::vector<std::string>{"mine.json"});
  EXPECT_EQ(take_settings_notice(), std::nullopt);
}

// A hand edit's slip costs only what it breaks: the reading picks up at the
// next member, the store keeps the file aside as it was, and the notice names
// each member not read and the place of the first slip, in lines and
// characters as an editor counts them (CR and CRLF line ends, a byte-order
// mark that is no character). A line end ends any text, so a path ending in
// one backslash or a quote left open costs its own member alone; a text cut
// by a quote inside it is not read, and a member in a comment never is.
TEST_F(SettingsTest, AHandEditsSlipLosesOnlyWhatItBreaks) {
  const std::vector<std::string> lines = {"{",
                                          R"(  "autoLogin": false,)",
                                          R"(  "minimizeOnPlay": false,)",
                                          R"(  "lastServerId": "srv-2",)",
                                          R"(  "gtaPath": "C:\\Games\\GTA V",)",
                                          R"(  "ragePath": "C:\\RAGEMP")",
                                          "}"};
  Settings player;
  player.autoLogin = false;
  player.minimizeOnPlay = false;
  player.lastServerId = "srv-2";
  player.gtaPath = "C:\\Games\\GTA V";
  player.ragePath = "C:\\RAGEMP";
  ASSERT_EQ(settings_file_text(player), [&] {
    std::string t;
    for (const std::string& l : lines)
      t += (t.empty() ? "" : "\n") + l;
    return t;
  }());
  // The seven lines with line `at` (from 1) replaced, or a line put before it.
  auto edited = [&](size_t at, const std::string& line, bool insert = false,
                    const std::string& eol = "\n") {
    std::vector<std::string> l = lines;
    if (insert)
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(at - 1), line);
    else
      l[at - 1] = line;
    std::string t;
    for (size_t i = 0; i < l.size(); ++i)
      t += (i ? eol : "") + l[i];
    return t;
  };
  auto without = [&](auto change) {
    Settings s = player;
    change(s);
    return s;
  };
  const Settings no_auto = without([](Settings& s) { s.autoLogin = true; });
  const Settings no_server = without([](Settings& s) { s.lastServerId.reset(); });
  const Settings no_gta = without([](Settings& s) { s.gtaPath.reset(); });
  const Settings no_rage = without([](Settings& s) { s.ragePath.reset(); });
  const struct {
    const char* what;
    std::string text;
    Settings loaded;
    std::string said;
  } cases[] = {
      {"a comma missing after autoLogin", edited(2, R"(  "autoLogin": false)"), player,
       "текст испорчен со строки 3, знака 3"},
      {"a comment line", edited(5, "  // сервер друга", true), player,
       "текст испорчен со строки 5, знака 3"},
      {"a comment after a value", edited(3, R"(  "minimizeOnPlay": false, // при игре)"), player,
       "текст испорчен со строки 3, знака 28"},
      {"a single-quoted first key", edited(2, "  'autoLogin': false,"), no_auto,
       "не прочитано: «Входить автоматически»; текст испорчен со строки 2, знака 3"},
      {"a key without quotes", edited(4, R"(  lastServerId: "srv-2",)"),
       without([](Settings& s) { s.lastServerId.reset(); }),
       "не прочитано: последний сервер; текст испорчен со строки 4, знака 3"},
      {"a trailing comma", edited(6, R"(  "ragePath": "C:\\RAGEMP",)"), player,
       "текст испорчен со строки 7, знака 1"},
      {"CR line ends, a comma missing on line 5",
       edited(5, R"(  "gtaPath": "C:\\Games\\GTA V")", false, "\r"), player,
       "текст испорчен со строки 6, знака 3"},
      {"CRLF line ends, a single-quoted key on line 5",
       edited(5, R"(  'gtaPath': "C:\\Games\\GTA V",)", false, "\r\n"),
       without([](Settings& s) { s.gtaPath.reset(); }),
       "не прочитано: папка GTA V; текст испорчен со строки 5, знака 3"},
      {"a byte-order mark, a single-quoted key on the first line",
       "\xEF\xBB\xBF{'autoLogin': false," + edited(2, "").substr(2), no_auto,
       "не прочитано: «Входить автоматически»; текст испорчен со строки 1, знака 2"},
      {"a folder path ending in one backslash", edited(5, R"(  "gtaPath": "D:\Games\",)"), no_gta,
       "не прочитано: папка GTA V; текст испорчен со строки 5, знака 14"},
      {"a quote left open", edited(4, R"(  "lastServerId": "srv1,)"), no_server,
       "не прочитано: последний сервер; текст испорчен со строки 4, знака 19"},
      {"CRLF line ends, the last path ending in one backslash",
       edited(6, R"(  "ragePath": "C:\RAGEMP\")", false, "\r\n"), no_rage,
       "не прочитано: папка RAGE Multiplayer; текст испорчен со строки 6, знака 15"},
      {"CR line ends, a quote left open", edited(4, R"(  "lastServerId": "srv1,)", false, "\r"),
       no_server, "не прочитано: последний сервер; текст испорчен со строки 4, знака 19"},
      {"a quote inside a text", edited(4, R"(  "lastServerId": "Сервер "Столица"",)"), no_server,
       "не прочитано: последний сервер; текст испорчен со строки 4, знака 19"},
      {"a member in a comment over several lines",
       edited(5, "  /* прежняя папка:\n  \"gtaPath\": \"C:\\\\evil\",\n  */"), no_gta,
       "текст испорчен со строки 5, знака 3"},
      {"a comment closed before a member on its line",
       edited(5, R"(  /* "gtaPath": "C:\\evil", */ "gtaPath": "C:\\Games\\GTA V",)"), player,
       "текст испорчен со строки 5, знака 3"},
      {"a comment never closed", edited(5, R"(  /* "gtaPath": "C:\\evil",)", true), player,
       "текст испорчен со строки 5, знака 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_dir());
    write_file(c.text);
    (void)take_settings_notice();
    EXPECT_EQ(settings_load(), c.loaded);
    auto stored = settings_set(json{{"minimizeOnPlay", false}});
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, c.loaded);
    EXPECT_EQ(read_file(), settings_file_text(c.loaded));
    EXPECT_EQ((std::stringstream() << std::ifstream(file() + ".damaged-1").rdbuf()).str(), c.text);
    EXPECT_EQ(take_settings_notice(), "Файл настроек прочитан не полностью (" + c.said +
                                          "). Исходный файл перенесён в " + file() + ".damaged-1");
  }
}

// Through a link only a file is written: a link to a folder (the player's
// Documents) or a FIFO is refused with a text naming both, and neither the
// link nor what it points at is moved or changed.
TEST_F(SettingsTest, AStoreThroughALinkToNoFileIsRefused) {
  const struct {
    const char* what;
    void (*make)(const std::string& path);
  } cases[] = {
      {"a folder", [](const std::string& p) { fs::create_directories(p + "/letters"); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ + "/home");
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    const std::string documents = root_ + "/home/Documents";
    fs::create_directories(root_ + "/home");
    c.make(documents);
    const auto kind = fs::symlink_status(documents).type();
    fs::create_symlink(documents, file());
    (void)take_settings_notice();
    auto stored = settings_set(json{{"gtaPath", "/g"}});
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), "Не удалось сохранить настройки: " + file() + " — ссылка на " +
                                  documents + ", а это не обычный файл");
    EXPECT_EQ(fs::symlink_status(documents).type(), kind);
    EXPECT_EQ(fs::read_symlink(file()), documents);
    EXPECT_EQ(names_in(root_ + "/home"), std::vector<std::string>{"Documents"});
    EXPECT_EQ(take_settings_notice(), std::nullopt);
  }
}

// With every kept name taken the store is refused with that reason, and the
// file stays where it was.
TEST_F(SettingsTest, AStoreWithEveryKeptNameTakenSaysSo) {
  const std::string text = R"({"autoLogin":"yes","gtaPath":"/g"})";
  write_file(text);
  for (unsigned n = 1; n <= kStoreKeptNamesMax; ++n) {
    const int fd = ::open((file() + ".damaged-" + std::to_string(n)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << n;
    ::close(fd);
  }
  auto stored = settings_set(json{{"lastServerId", "srv-1"}});
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Не удалось сохранить настройки: рядом уже 99999 сохранённых копий "
                            "испорченного файла, удалите лишние");
  EXPECT_EQ(read_file(), text);
  EXPECT_FALSE(fs::exists(file() + ".damaged-notice"));
  EXPECT_EQ(take_settings_notice(), std::nullopt);
}

// A folder where the store writes its notice down refuses the store of a
// damaged file with a reason that names that folder, not the file; the file
// stays where it was and nothing is kept aside.
TEST_F(SettingsTest, AFolderWhereTheNoticeGoesIsNamed) {
  const std::string text = R"({"autoLogin":"yes","gtaPath":"/g"})";
  write_file(text);
  fs::create_directories(file() + ".damaged-notice/inside");
  auto stored = settings_set(json{{"lastServerId", "srv-1"}});
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(),
            "Не удалось сохранить настройки: " + file() + ".damaged-notice — на месте файла папка");
  EXPECT_EQ(read_file(), text);
  EXPECT_EQ(names_in(data_dir()),
            (std::vector<std::string>{"settings.json", "settings.json.damaged-notice"}));
  EXPECT_TRUE(fs::is_directory(file() + ".damaged-notice/inside"));
  EXPECT_EQ(take_settings_notice(), std::nullopt);
}

} // namespace
} // namespace brenvo
