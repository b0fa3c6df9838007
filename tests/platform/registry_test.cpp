// The registry over hive files, and the client's values written into it.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/game/rage_registry.h"
#include "fakes/subprocess.h"
#include "platform/linux/registry_text.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using platform::RegRoot;

namespace {

const std::string kFixture = std::string(BRENVO_SOURCE_DIR) + "/tests/fixtures/registry/user.reg";

// Taking ints lets callers mix characters and numbers, as in bytes({'x', 0, 0, 0}), without a cast
// for each.
std::vector<uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b)
    v.push_back(static_cast<uint8_t>(x));
  return v;
}

// Set faults name a value, the Enum fault gives an index, and the Create fault needs neither, so
// both default to nothing.
platform::RegFault fault(RegRoot root, std::string key, platform::RegOp op,
                         std::optional<std::string> value = std::nullopt,
                         std::optional<uint32_t> index = std::nullopt) {
  platform::RegFault f;
  f.root = root;
  f.key = std::move(key);
  f.op = op;
  f.value_name = std::move(value);
  f.index = index;
  return f;
}

// Gives each test a temporary folder as the system root, where user.reg and system.reg are the
// hives. The override and the injected faults are shared by the whole process, so TearDown has to
// clear both or the next test would inherit them.
struct RegistryTest : ::testing::Test {
  std::string root = fake::make_temp_dir();
  void SetUp() override { platform::set_system_root_override(root); }
  void TearDown() override {
    platform::reg_clear_faults();
    platform::set_system_root_override(std::nullopt);
    // With an error_code a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string user_reg() const { return root + "/user.reg"; }
  platform::RegKey open(const std::string& path, uint32_t access = platform::kRegRead,
                        RegRoot r = RegRoot::CurrentUser) {
    auto k = platform::reg_open_key(r, path, access);
    // An ASSERT cannot be used in a function that returns a value, so a failed open is recorded
    // here and the caller goes on with an empty key.
    EXPECT_TRUE(k.ok()) << path << ": " << k.error.text;
    return k ? *k.value : platform::RegKey{};
  }
};

TEST_F(RegistryTest, FixtureTextRoundTripsByteForByte) {
  const std::string text = fake::read_file(kFixture);
  // Getting the same text back means that order, escapes and section stamps of the fixture all
  // pass through unchanged.
  auto normalized = platform::reg_normalize_hive_text(text);
  ASSERT_TRUE(normalized.ok());
  EXPECT_EQ(*normalized.value, text);
}

TEST_F(RegistryTest, TypedValuesOfTheFixture) {
  fs::copy_file(kFixture, user_reg());
  auto key = open("Software\\Brenvo Test");
  // No text is expected for a value of another type, just as for a missing one. The queries
  // further down show that Count and Qword do exist.
  struct Case {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"Escaped", "C:\\Games\\\"GTA\" tab\there\nline"},
      {"Expand", "%SystemRoot%\\system32"}, // not expanded
      {"Multi", "first\nsecond"},
      {"Unicode", "café Игры"},
      {"Unterminated", "A"}, // an odd last byte is no unit, no NUL to drop
      {"Count", std::nullopt},
      {"Binary", std::nullopt},
      {"Qword", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::reg_read_text(key, c.name), c.text) << c.name;
  auto count = platform::reg_query_value(key, "Count");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value->type, platform::kRegDword);
  // A dword is stored with its lowest byte first, so 42 comes out as 42, 0, 0, 0.
  EXPECT_EQ(count.value->data, bytes({42, 0, 0, 0}));
  auto qword = platform::reg_query_value(key, "Qword");
  ASSERT_TRUE(qword.ok());
  EXPECT_EQ(qword.value->type, platform::kRegQword);
  auto lng = platform::reg_query_value(key, "Long");
  ASSERT_TRUE(lng.ok());
  EXPECT_EQ(lng.value->data.size(), 40u); // joined across the continuation line
  // The last of the 40 bytes, at index 39, holds 39, so a byte lost or doubled where the lines
  // join would shift it.
  EXPECT_EQ(lng.value->data[39], 39);
  auto desktop = open("Control Panel\\Desktop");
  // An empty name reads the key's default value.
  EXPECT_EQ(platform::reg_read_text(desktop, ""), "default text");
  // Wallpaper is there but empty, which reads as an empty text and not as nothing.
  EXPECT_EQ(platform::reg_read_text(desktop, "Wallpaper"), "");
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  fs::copy_file(kFixture, user_reg());
  // The path differs from the file in case and ends in a separator, and the 32-bit view flag is
  // set, yet all of it must lead to the same key.
  auto steam = open("SOFTWARE\\valve\\STEAM\\", platform::kRegRead | platform::kRegWow64_32Key);
  EXPECT_EQ(platform::reg_read_text(steam, "steampath"), "c:/program files (x86)/steam");
  // The parents exist already, so their spelling in the file must win over the one given here;
  // only Apps is new and keeps the case used in this call.
  auto created = platform::reg_create_key(RegRoot::CurrentUser, "software\\VALVE\\steam\\Apps",
                                          platform::kRegAllAccess);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(platform::reg_set_text(*created.value, "Name", "one").ok());
  // This replaces the value written as Name; it must neither add a second one nor change the
  // spelling.
  ASSERT_TRUE(platform::reg_set_text(*created.value, "NAME", "two").ok());
  EXPECT_EQ(platform::reg_read_text(open("Software\\Valve\\Steam\\apps"), "name"), "two");
  const std::string text = fake::read_file(user_reg());
  // The file doubles the separators. The space after the bracket comes before the stamp, which the
  // test cannot know and leaves out.
  EXPECT_NE(text.find("[Software\\\\Valve\\\\Steam\\\\Apps] "), std::string::npos) << text;
  EXPECT_NE(text.find("\"Name\"=\"two\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("NAME"), std::string::npos);
  // Sections nobody wrote to are kept as they were, stamps included.
  EXPECT_NE(text.find("[Control Panel\\\\Desktop] 1700000000\n#time=1da1a2b3c4d5e6f\n"),
            std::string::npos);
}

TEST_F(RegistryTest, EnumerationIsSortedEndsAndReportsPerIndex) {
  // In the file a path separator is an escaped backslash.
  fake::write_file(user_reg(), R"(WINE REGISTRY Version 2

[Apps\\b] 1

[Apps\\C] 1

[Apps\\a] 1

[Apps\\Программа] 1

[Apps\\Long name here] 1
)");
  // The file has no section for Apps itself: the key exists because sections below it do.
  auto apps = open("apps");
  std::vector<std::u16string> names;
  uint32_t i = 0;
  // The loop ends only at the code for no more items; any other error stops the test. The index it
  // ends with is the number of subkeys, 5.
  for (;; ++i) {
    auto e = platform::reg_enum_key(apps, i);
    if (e.code == platform::kRegErrNoMoreItems)
      break;
    ASSERT_EQ(e.code, 0u);
    names.push_back(e.name);
  }
  // The order ignores case: by character code alone C (67) would come before a (97) and b (98).
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"a", u"b", u"C", u"Long name here", u"Программа"}));
  EXPECT_EQ(i, 5u);
  EXPECT_EQ(platform::reg_enum_key(apps, 99).code, platform::kRegErrNoMoreItems);
  // A name with its NUL must fit the caller's buffer.
  EXPECT_EQ(platform::reg_enum_key(apps, 3, 14).code, platform::kRegErrMoreData);
  EXPECT_EQ(platform::reg_enum_key(apps, 3, 15).name, u"Long name here");
  // The fault names the key in another case and concerns index 1 only. Index 2 must still answer,
  // so one failed index does not end an enumeration.
  platform::reg_inject_fault(
      fault(RegRoot::CurrentUser, "APPS", platform::RegOp::Enum, std::nullopt, 1u));
  auto failed = platform::reg_enum_key(apps, 1);
  EXPECT_EQ(failed.code, platform::kRegErrAccessDenied);
  EXPECT_EQ(failed.text, "Access is denied. (os error 5)");
  EXPECT_EQ(platform::reg_enum_key(apps, 2).name, u"C");
  // Rights are those the key was opened with.
  auto query_only = open("Apps", platform::kRegQueryValue);
  // The right to query values does not include listing subkeys.
  EXPECT_EQ(platform::reg_enum_key(query_only, 0).code, platform::kRegErrAccessDenied);
  // open() asks for read access unless told otherwise, so a write through its key must be denied.
  EXPECT_EQ(platform::reg_set_text(open("Apps"), "x", "y").error.code,
            platform::kRegErrAccessDenied);
}

TEST_F(RegistryTest, FreshAndBrokenHives) {
  // There is no system.reg yet, and a hive without a file must look like one that lacks the key,
  // not like a broken one.
  auto missing = platform::reg_open_key(RegRoot::LocalMachine, "SOFTWARE", platform::kRegRead);
  EXPECT_EQ(missing.error.code, platform::kRegErrNotFound);
  EXPECT_EQ(missing.error.text, "The system cannot find the file specified. (os error 2)");
  auto made = platform::reg_create_key(RegRoot::LocalMachine, "SOFTWARE\\X", platform::kRegWrite);
  ASSERT_TRUE(made.ok()) << made.error.text;
  // Creating a key also creates the hive file. Only its beginning is compared, since the sections
  // that follow may carry stamps.
  EXPECT_EQ(fake::read_file(root + "/system.reg")
                .rfind("WINE REGISTRY Version 2\n;; All keys "
                       "relative to \\\\Machine\n",
                       0),
            0u);
  // A hive that does not parse is refused, and never overwritten.
  const std::string junk = "WINE REGISTRY Version 2\n\n[Software] 1\nthis is no value\n";
  // The header and the Software section are well formed; the single bad line after them must be
  // enough to refuse the whole hive, even for opening Software.
  fake::write_file(user_reg(), junk);
  auto open_bad = platform::reg_open_key(RegRoot::CurrentUser, "Software", platform::kRegRead);
  EXPECT_EQ(open_bad.error.code, platform::kRegErrBadHive);
  auto create_bad =
      platform::reg_create_key(RegRoot::CurrentUser, "Software\\Y", platform::kRegAllAccess);
  EXPECT_EQ(create_bad.error.code, platform::kRegErrBadHive);
  // The failed create must leave the file byte for byte as it was, or data that could not be read
  // would be lost.
  EXPECT_EQ(fake::read_file(user_reg()), junk);
  // The header of another registry export format is refused as well.
  EXPECT_FALSE(platform::reg_normalize_hive_text("REGEDIT4\n[HKEY_CURRENT_USER]\n").ok());
}

TEST_F(RegistryTest, AwkwardTextsSurviveTheFile) {
  auto key = platform::reg_create_key(RegRoot::CurrentUser, "Software\\T", platform::kRegAllAccess);
  ASSERT_TRUE(key.ok());
  // The texts cover an empty one, a quote and a backslash at the very end, control characters, and
  // text that merely looks like an escape. The literals around the emoji are split so that C++
  // does not read the hex digits after it as part of its own escape.
  const std::string texts[] = {
      "",
      "C:\\Игры\\\"GTA\"\\",
      std::string("ctl\x01\x1b\x7f\n\r\t", 9) + "end",
      "\\x41 not an escape, 0abc after \\0",
      "emoji \xF0\x9F\x8E\xAE"
      "0ff caf\xC3\xA9"
      "abc", // hex digits after escapes
      "[brackets] and \"quotes\"",
  };
  for (size_t i = 0; i < std::size(texts); ++i)
    ASSERT_TRUE(platform::reg_set_text(*key.value, "v" + std::to_string(i), texts[i]).ok());
  // A second program's view: only the file.
  const std::string file = fake::read_file(user_reg());
  // Only newlines and printable ASCII may reach the file, so Cyrillic, emoji and control
  // characters must have been written as escapes.
  for (char c : file)
    EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << "byte " << int(static_cast<unsigned char>(c));
  // Reading from a second root rules out an answer remembered for the first. The folder lies
  // inside root, so TearDown removes it too.
  platform::set_system_root_override(root + "/other");
  fake::write_file(root + "/other/user.reg", file);
  auto reread = platform::reg_open_key(RegRoot::CurrentUser, "Software\\T", platform::kRegRead);
  ASSERT_TRUE(reread.ok());
  for (size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(platform::reg_read_text(*reread.value, "v" + std::to_string(i)), texts[i]) << i;
  auto empty = platform::reg_query_value(*reread.value, "v0");
  EXPECT_EQ(empty.value->data, bytes({0, 0})); // an empty text keeps its NUL
}

// Line ends are forgiving at the back only: a CR in front of a line or field
// is no white space, so the hive is refused.
TEST(RegistryText, CarriageReturnsAtTheEndsOfLines) {
  // This part is valid by itself, so whether a case parses depends on its body alone.
  const std::string head = "WINE REGISTRY Version 2\n\n[Software] 1\n";
  struct Case {
    const char* label;
    std::string body;
    std::optional<std::vector<uint8_t>> data; // of value "v"; none: not a hive
  } cases[] = {
      {"CR CR LF", "\"v\"=\"x\"\r\r\n", bytes({'x', 0, 0, 0})},
      {"blanks and CR after dword", "\"v\"=dword:\t0000000a \r\n", bytes({10, 0, 0, 0})},
      {"continued hex list", "\"v\"=hex:01, 02 ,\\\r\n  03\r\n", bytes({1, 2, 3})},
      {"CR in front of a value line", "\r\"v\"=\"x\"\n", std::nullopt},
      {"CR in front of the dword digits", "\"v\"=dword:\r0000000a\n", std::nullopt},
      {"CR in front of a hex byte", "\"v\"=hex:01,\r02\n", std::nullopt},
  };
  // Accepted bodies must also give the right bytes: "x" becomes two UTF-16 units with the NUL, and
  // the dword 0000000a becomes 10, 0, 0, 0.
  for (const auto& c : cases) {
    auto hive = platform::regtext::parse(head + c.body);
    // Both sides must agree on whether there is a hive at all; refused cases end here, as there is
    // nothing to look into.
    ASSERT_EQ(hive.has_value(), c.data.has_value()) << c.label;
    if (!hive)
      continue;
    // Children are looked up by their folded name, so the caller has to fold it first.
    const auto* key = hive->root.child(platform::regtext::fold(u"Software"));
    ASSERT_TRUE(key) << c.label;
    const auto* v = key->value(u"v");
    ASSERT_TRUE(v) << c.label;
    EXPECT_EQ(v->data(), *c.data) << c.label;
  }
}

TEST_F(RegistryTest, ConcurrentWritersKeepEveryValue) {
  // Eight threads write ten values each through one key. The names are all different, so no write
  // may replace another; a missing value would mean that one thread had saved over a hive that
  // another had just changed.
  auto key =
      platform::reg_create_key(RegRoot::CurrentUser, "Software\\Shared", platform::kRegAllAccess);
  ASSERT_TRUE(key.ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The results are dropped here because the reads after the join check every value.
      for (int i = 0; i < 10; ++i)
        (void)platform::reg_set_value(*key.value, "t" + std::to_string(t) + "-" + std::to_string(i),
                                      platform::kRegDword, platform::reg_dword_data(t * 100 + i));
    });
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 10; ++i) {
      // The capital T differs from the written names, so this lookup relies on ignoring case. The
      // data tells the writers apart: thread 3, item 7 holds 307.
      auto v =
          platform::reg_query_value(*key.value, "T" + std::to_string(t) + "-" + std::to_string(i));
      ASSERT_TRUE(v.ok()) << t << "-" << i;
      EXPECT_EQ(v.value->data, platform::reg_dword_data(t * 100 + i));
    }
}

// ---- The client's values ----------------------------------------------------

struct RageRegistryTest : RegistryTest {
  std::optional<std::string> text(const char* name) {
    // The key is opened anew for every call. A missing key, a missing value and a value that is no
    // text all give nothing.
    auto k = platform::reg_open_key(RegRoot::CurrentUser, "Software\\RAGE-MP", platform::kRegRead);
    return k ? platform::reg_read_text(*k.value, name) : std::nullopt;
  }
  // Unlike text(), this is true for a value of any type.
  bool has(const char* name) {
    auto k = platform::reg_open_key(RegRoot::CurrentUser, "Software\\RAGE-MP", platform::kRegRead);
    return k && platform::reg_query_value(*k.value, name).ok();
  }
};

TEST_F(RageRegistryTest, TypeIsWrittenOnlyForSteamOrEpicOverNothingUsable) {
  // "type" is written only when the source is exactly "steam" or "epic" and the present value is
  // missing, empty or no text. So "epic" replaces the dword 1, but the expandable string "x"
  // counts as text and stays, and "rockstar" leaves even an empty value alone.
  struct Case {
    std::optional<std::string> source;
    std::optional<platform::RegValue> existing;
    std::optional<std::string> want; // "type" read as text afterwards
  } cases[] = {
      {"rockstar", std::nullopt, std::nullopt},
      {"manual", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"Steam", std::nullopt, std::nullopt}, // exact texts only
      {"steam", std::nullopt, "steam"},
      {"steam", platform::RegValue{platform::kRegSz, platform::reg_sz_data("epic")}, "epic"},
      {"epic", platform::RegValue{platform::kRegSz, platform::reg_sz_data("")}, "epic"},
      {"epic", platform::RegValue{platform::kRegDword, platform::reg_dword_data(1)}, "epic"},
      {"epic", platform::RegValue{platform::kRegExpandSz, platform::reg_sz_data("x")}, "x"},
      {"rockstar", platform::RegValue{platform::kRegSz, platform::reg_sz_data("")}, ""},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // Without this the type written by one case would be the existing value of the next.
    fs::remove(user_reg(), ec);
    if (c.existing) {
      // The hive was just removed, so this call has to create the key before the existing value
      // can be put in.
      auto k = brenvo::open_ragemp_registry_key();
      ASSERT_TRUE(k.ok());
      ASSERT_TRUE(platform::reg_set_value(*k, "type", c.existing->type, c.existing->data).ok());
    }
    ASSERT_TRUE(brenvo::write_rage_paths("C:\\GTA", "C:\\RAGEMP", c.source).ok());
    EXPECT_EQ(text("type"), c.want) << c.source.value_or("none");
    // The two paths are written whatever the source is; only "type" depends on it.
    EXPECT_EQ(text("game_v_path"), "C:\\GTA");
    EXPECT_EQ(text("rage_path"), "C:\\RAGEMP");
  }
}

TEST_F(RageRegistryTest, FreshKeyThenASecondLaunchOverwrites) {
  ASSERT_TRUE(brenvo::write_rage_paths("C:\\Games\\GTA V", "C:\\RAGEMP", "epic").ok());
  ASSERT_TRUE(brenvo::write_rage_launch_values("play.example", 22005).ok());
  EXPECT_EQ(text("launch.type"), "connect");
  EXPECT_EQ(text("launch.ip"), "play.example");
  EXPECT_EQ(text("launch.port"), "22005");
  auto k = platform::reg_open_key(RegRoot::CurrentUser, "Software\\RAGE-MP", platform::kRegRead);
  // The password is queried directly because text() also accepts expandable strings. It must be a
  // plain string, and an empty one: its two bytes are just the NUL.
  auto pw = platform::reg_query_value(*k.value, "launch.password");
  ASSERT_TRUE(pw.ok());
  EXPECT_EQ(pw.value->type, platform::kRegSz);
  EXPECT_EQ(pw.value->data, bytes({0, 0}));

  // The paths are overwritten by a second launch, but "type" already holds a usable text, so it
  // stays "epic" although "steam" is given now.
  ASSERT_TRUE(brenvo::write_rage_paths("D:\\GTA", "D:\\RAGEMP", "steam").ok());
  ASSERT_TRUE(brenvo::write_rage_launch_values("10.0.0.1", 0).ok());
  EXPECT_EQ(text("game_v_path"), "D:\\GTA");
  EXPECT_EQ(text("rage_path"), "D:\\RAGEMP");
  EXPECT_EQ(text("type"), "epic");
  EXPECT_EQ(text("launch.ip"), "10.0.0.1");
  EXPECT_EQ(text("launch.port"), "0");
  // Together with 0 above this covers both ends of the 16-bit port range; the port is stored as
  // decimal text.
  ASSERT_TRUE(brenvo::write_rage_launch_values("h", 65535).ok());
  EXPECT_EQ(text("launch.port"), "65535");
}

TEST_F(RageRegistryTest, FailuresNameTheirWriteAndKeepWhatCameBefore) {
  const std::string denied = "Access is denied. (os error 5)";
  const std::string key = "Software\\RAGE-MP";
  // The game path is written first, then the client's path, then the type. A fault in the second
  // write must keep the first and never reach the third.
  platform::reg_inject_fault(fault(RegRoot::CurrentUser, key, platform::RegOp::Set, "rage_path"));
  auto paths = brenvo::write_rage_paths("C:\\GTA", "C:\\RAGEMP", "steam");
  EXPECT_EQ(paths.error(), "Не удалось записать путь к RAGE MP: " + denied);
  EXPECT_EQ(text("game_v_path"), "C:\\GTA");
  EXPECT_FALSE(has("type"));

  platform::reg_clear_faults();
  // The faults were cleared first, so the message can only come from this one; it must name the
  // game's path this time.
  platform::reg_inject_fault(fault(RegRoot::CurrentUser, key, platform::RegOp::Set, "game_v_path"));
  EXPECT_EQ(brenvo::write_rage_paths("C:\\GTA", "C:\\RAGEMP", "steam").error(),
            "Не удалось записать путь к игре: " + denied);

  platform::reg_clear_faults();
  platform::reg_inject_fault(fault(RegRoot::CurrentUser, key, platform::RegOp::Set, "type"));
  // A failed write of "type" does not fail the call, unlike the two paths.
  EXPECT_TRUE(brenvo::write_rage_paths("C:\\GTA", "C:\\RAGEMP", "steam").ok()); // ignored

  platform::reg_clear_faults();
  // Address, port and password are written in that order, so with the port refused the address
  // stays and the password is not there.
  platform::reg_inject_fault(fault(RegRoot::CurrentUser, key, platform::RegOp::Set, "launch.port"));
  EXPECT_EQ(brenvo::write_rage_launch_values("h", 1).error(),
            "Не удалось записать адрес сервера: " + denied);
  EXPECT_EQ(text("launch.ip"), "h");
  EXPECT_FALSE(has("launch.password")); // stopped at the first failure

  platform::reg_clear_faults();
  // The key exists by now, yet a fault on creating still stops both functions: they open it
  // through the create call and report the same message.
  platform::reg_inject_fault(fault(RegRoot::CurrentUser, key, platform::RegOp::Create));
  EXPECT_EQ(brenvo::write_rage_paths("a", "b", std::nullopt).error(),
            "Не удалось открыть ветку RAGE-MP: " + denied);
  EXPECT_EQ(brenvo::write_rage_launch_values("h", 1).error(),
            "Не удалось открыть ветку RAGE-MP: " + denied);
}

} // namespace
