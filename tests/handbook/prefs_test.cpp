/*
 * Checks the preferences record from its defaults, through its two JSON forms, to storing and
 * loading it. The fixture points the known folders into a temporary folder, so a test can put raw
 * text or a stored record there and compare what prefs_load makes of it. Two ways of reading are
 * held apart: prefs_load never refuses and gives an unreadable member its default, while
 * decode_prefs refuses the whole record with a message. Loading also fills a blank screenshot
 * folder with the default one, so a loaded default record differs from prefs_default().
 */
#include "core/handbook/prefs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/file_reason.h"
#include "core/app/folders.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::KnownFolder;

// The default record in the file's form, 58 lines.
constexpr const char* kDefaultFile = R"({
  "saveSearch": true,
  "frequentEnabled": true,
  "search": {
    "koap": "",
    "uk": "",
    "info": ""
  },
  "frequent": {
    "koap": [],
    "uk": []
  },
  "badge": "На груди висит Жетон ФСБ РФ || X || «XXX» || «X» || №-00XX |.",
  "presentation": "Добрый день, являюсь Должность/Отдел, Звание, Фамилия",
  "badgeAutoSend": false,
  "presentationAutoSend": false,
  "activationMode": 1,
  "autoMemoryClean": true,
  "keys": {
    "settings": {
      "key": "F3",
      "enabled": true
    },
    "info": {
      "key": "F4",
      "enabled": true
    },
    "koap": {
      "key": "F5",
      "enabled": true
    },
    "uk": {
      "key": "F6",
      "enabled": true
    },
    "badge": {
      "key": "F8",
      "enabled": true
    },
    "presentation": {
      "key": "",
      "enabled": true
    },
    "screenshot": {
      "key": "F9",
      "enabled": true
    }
  },
  "screenshot": {
    "basePath": "",
    "monitor": 0,
    "categories": []
  },
  "lastTab": "koap",
  "lastRule": "",
  "saveAiChat": true,
  "navSide": "left"
})";

// The two templates as bytes, so a look-alike character cannot slip in.
constexpr const char* kBadgeBytes =
    "\xD0\x9D\xD0\xB0 \xD0\xB3\xD1\x80\xD1\x83\xD0\xB4\xD0\xB8 \xD0\xB2\xD0\xB8\xD1\x81\xD0\xB8"
    "\xD1\x82 \xD0\x96\xD0\xB5\xD1\x82\xD0\xBE\xD0\xBD \xD0\xA4\xD0\xA1\xD0\x91 \xD0\xA0\xD0\xA4"
    " || X || \xC2\xAB"
    "XXX\xC2\xBB || \xC2\xAB"
    "X\xC2\xBB || \xE2\x84\x96-00XX |.";
// Cyrillic letters take two bytes each here: 44 letters make 88 bytes, and 9 ASCII characters
// bring the text to the 97 that TemplatesAreExact expects.
constexpr const char* kPresentationBytes =
    "\xD0\x94\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9 \xD0\xB4\xD0\xB5\xD0\xBD\xD1\x8C, "
    "\xD1\x8F\xD0\xB2\xD0\xBB\xD1\x8F\xD1\x8E\xD1\x81\xD1\x8C "
    "\xD0\x94\xD0\xBE\xD0\xBB\xD0\xB6\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C/"
    "\xD0\x9E\xD1\x82\xD0\xB4\xD0\xB5\xD0\xBB, \xD0\x97\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5, "
    "\xD0\xA4\xD0\xB0\xD0\xBC\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x8F";

// Known folders inside a fresh temporary folder; each can be made unavailable.
class PrefsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brenvo-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Only the root exists at this point; the three folders are names that nothing has created.
    // The tests that check that reading creates nothing depend on this.
    folders_ = {{KnownFolder::RoamingAppData, root_ + "/roaming"},
                {KnownFolder::Pictures, root_ + "/pictures"},
                {KnownFolder::Profile, root_ + "/home"}};
    apply();
  }
  void TearDown() override {
    // The override is global to the process, so it is removed before the folder it points into is
    // deleted.
    platform::set_known_folder_override({});
    fs::remove_all(root_);
  }

  // Passing nullopt makes the folder unavailable. The change reaches the code under test only
  // through apply(), because the installed callback holds its own copy of the map.
  void set_folder(KnownFolder which, std::optional<std::string> path) {
    folders_[which] = std::move(path);
    apply();
  }
  void apply() {
    // The lambda captures this copy rather than the fixture, so the callback never refers to a
    // fixture that has been destroyed.
    auto folders = folders_;
    platform::set_known_folder_override([folders](KnownFolder which) -> std::optional<std::string> {
      auto it = folders.find(which);
      // A folder missing from the map is reported the same way as one set to nullopt: unavailable.
      return it == folders.end() ? std::nullopt : it->second;
    });
  }

  std::string data_dir() const { return root_ + "/roaming/BRENVO"; }
  std::string file() const { return data_dir() + "/dirudoz.json"; }
  std::string shots_dir() const { return root_ + "/pictures/Screenshots"; }

  void write_file(const std::string& text) {
    fs::create_directories(data_dir());
    // Binary mode keeps the bytes as given, which the byte-order mark and CRLF cases need. The
    // stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const {
    // If the file does not exist the result is an empty string, not an error.
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The default record as prefs_load reports it: with the default folder filled in.
  Prefs loaded_default() const {
    // Starts from the stored defaults, where basePath is blank, and adds the one thing that
    // loading changes.
    Prefs p = prefs_default();
    p.screenshot.basePath = shots_dir();
    return p;
  }

  std::string root_;
  std::map<KnownFolder, std::optional<std::string>> folders_;
};

TEST_F(PrefsTest, TemplatesAreExact) {
  // Sizes are in bytes, not characters. The badge text has 22 Cyrillic letters (44 bytes), four
  // angle quotes of two bytes (8), one three-byte numero sign (3) and 34 ASCII characters: 89 in
  // all.
  EXPECT_EQ(std::string(kBadgeTemplate).size(), 89u);
  EXPECT_EQ(std::string(kPresentationTemplate).size(), 97u);
  EXPECT_EQ(prefs_default().badge, kBadgeBytes);
  EXPECT_EQ(prefs_default().presentation, kPresentationBytes);
}

TEST_F(PrefsTest, DefaultRecord) {
  Prefs p = prefs_default();
  EXPECT_EQ(p.keys, default_hotkeys());
  const Hotkeys& k = p.keys;
  // The presentation binding is enabled but has an empty key, so enabled alone does not mean that
  // a key is assigned.
  const std::pair<const HotkeyBind*, const char*> expected[] = {
      {&k.settings, "F3"}, {&k.info, "F4"},       {&k.koap, "F5"},      {&k.uk, "F6"},
      {&k.badge, "F8"},    {&k.presentation, ""}, {&k.screenshot, "F9"}};
  for (const auto& [bind, key] : expected) {
    EXPECT_EQ(bind->key, key);
    EXPECT_TRUE(bind->enabled) << key;
  }
  EXPECT_EQ(p.activationMode, 1);
  EXPECT_EQ(p.lastTab, "koap");
  EXPECT_EQ(p.navSide, "left");
  // The screenshot folder is blank in the default record itself; the real path appears only when
  // the record is loaded.
  EXPECT_EQ(p.screenshot, ScreenshotPrefs{});
}

TEST_F(PrefsTest, WrittenFormsOfTheDefaultRecord) {
  const std::string text = prefs_file_text(prefs_default());
  EXPECT_EQ(text, kDefaultFile);
  // Counts line feeds plus one: 57 line feeds separate 58 lines, and the last line has none after
  // it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 58);
  EXPECT_NE(text.back(), '\n');

  const std::string compact = prefs_compact(prefs_default());
  // Parsing into ordered_json and dumping it removes the white space but keeps the member order,
  // so the compact form must list its members in the same order as the file.
  EXPECT_EQ(compact, nlohmann::ordered_json::parse(kDefaultFile).dump());
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(compact.rfind("{\"saveSearch\":true,\"frequentEnabled\":true,\"search\":{", 0), 0u);
}

TEST_F(PrefsTest, TextEscaping) {
  Prefs p;
  // The length 14 covers the characters up to and including 0x7F.
  p.lastRule = std::string("q\"b\\s/\x01\x1f\b\f\n\r\t\x7f", 14) + "Ж";
  const std::string want = R"("lastRule": "q\"b\\s/\u0001\u001f\b\f\n\r\t)"
                           "\x7f"
                           "Ж\"";
  EXPECT_NE(prefs_file_text(p).find(want), std::string::npos) << prefs_file_text(p);
  EXPECT_NE(prefs_compact(p).find(R"("lastRule":"q\"b\\s/\u0001)"), std::string::npos);
}

TEST_F(PrefsTest, DefaultShotsDirFallsBackAndCreatesNothing) {
  EXPECT_EQ(default_shots_dir(), shots_dir());
  // The order is Pictures, then the profile, then a path relative to the working directory. Each
  // step removes one more folder to reach the next fallback.
  set_folder(KnownFolder::Pictures, std::nullopt);
  EXPECT_EQ(default_shots_dir(), root_ + "/home/Screenshots");
  set_folder(KnownFolder::Profile, std::nullopt);
  EXPECT_EQ(default_shots_dir(), "./Screenshots");
  // Asking for the default folder only builds a path. The root is still empty after three calls,
  // so the folder itself was never made.
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(PrefsTest, PathIsInTheDataFolder) {
  EXPECT_EQ(prefs_path(), file());
  EXPECT_EQ(prefs_path(), app_data_dir() + "/dirudoz.json");
}

// One input file and the change it makes to the default record. expect is a plain function
// pointer, so the lambdas in the table cannot capture anything.
struct ReadCase {
  const char* name;
  std::optional<std::string> file; // none: no file at all
  void (*expect)(Prefs&);          // applied to the loaded default record
};

// For rows whose file is absent, empty of known members or wholly unreadable: the result is the
// loaded default.
void unchanged(Prefs&) {}

TEST_F(PrefsTest, ReaderTable) {
  // Many rows carry a valid lastTab beside a bad member, so this result shows that the bad one did
  // not take the good one down with it.
  const auto uk = [](Prefs& p) { p.lastTab = "uk"; };
  const ReadCase cases[] = {
      {"no file", std::nullopt, unchanged},
      {"empty object", "{}", unchanged},
      {"white space around", " \r\n\t{\"lastTab\":\"uk\"}\n ", [](Prefs& p) { p.lastTab = "uk"; }},
      {"partial keys.info", R"({"keys":{"info":{"enabled":false}}})",
       [](Prefs& p) {
         // A binding that is present but has no key gets the empty key, not the F4 that info has
         // by default. The record's own default applies only when the whole binding is absent.
         p.keys.info = HotkeyBind{"", false};
       }},
      {"unknown members", R"({"zzz":[1,{"a":null}],"navSide":"right","keys":{"extra":5}})",
       [](Prefs& p) { p.navSide = "right"; }},
      {"duplicate unknown member", R"({"x":1,"x":2,"lastTab":"uk"})",
       [](Prefs& p) { p.lastTab = "uk"; }},
      {"activationMode 7 is kept", R"({"activationMode":7})",
       [](Prefs& p) { p.activationMode = 7; }},
      {"activationMode 255", R"({"activationMode":255})", [](Prefs& p) { p.activationMode = 255; }},
      {"monitor at u32 limit", R"({"screenshot":{"monitor":4294967295}})",
       [](Prefs& p) { p.screenshot.monitor = 4294967295u; }},
      {"array form, short", R"([false,false,{"uk":"222"},[["1.1"],[]]])",
       [](Prefs& p) {
         // Array elements are matched to members by their position in the record. Four are given
         // here, and the twelve members after them keep their defaults.
         p.saveSearch = false;
         p.frequentEnabled = false;
         p.search.uk = "222";
         p.frequent.koap = {"1.1"};
       }},
      {"nested array forms", R"({"keys":{"koap":["F7"]},"screenshot":["/s",2,["a","b"]]})",
       [](Prefs& p) {
         // The missing second element leaves enabled at true.
         p.keys.koap = HotkeyBind{"F7", true};
         p.screenshot = ScreenshotPrefs{"/s", 2, {"a", "b"}};
       }},
      {"basePath empty", R"({"screenshot":{"basePath":"","monitor":1}})",
       [](Prefs& p) { p.screenshot.monitor = 1; }},
      {"basePath blanks", R"({"screenshot":{"basePath":"  \t"}})", unchanged},
      {"basePath no-break space", "{\"screenshot\":{\"basePath\":\"\xC2\xA0\"}}", unchanged},
      {"basePath kept untrimmed", R"({"screenshot":{"basePath":"  /x  "}})",
       [](Prefs& p) { p.screenshot.basePath = "  /x  "; }},
      // A member that cannot be read keeps its default alone; the others
      // stay (lastTab among them).
      {"byte-order mark", "\xEF\xBB\xBF{\"lastTab\":\"uk\"}", uk},
      {"duplicate key", R"({"lastTab":"uk","lastTab":"ai"})", unchanged},
      {"nested duplicate key", R"({"lastTab":"uk","keys":{"info":{"key":"A","key":"B"}}})",
       [](Prefs& p) {
         // A repeated key makes neither value count, so key becomes empty instead of "A" or "B".
         // The damage stays inside this binding: enabled keeps its default and lastTab is still
         // read.
         p.lastTab = "uk";
         p.keys.info = HotkeyBind{"", true};
       }},
      {"null member", R"({"lastTab":"uk","lastRule":null})", uk},
      {"null binding", R"({"lastTab":"uk","keys":{"uk":null}})", uk},
      {"null list element", R"({"lastTab":"uk","frequent":{"koap":["1",null]}})",
       [](Prefs& p) {
         // Only the null element is dropped; the list keeps its readable "1" instead of falling
         // back to empty.
         p.lastTab = "uk";
         p.frequent.koap = {"1"};
       }},
      {"activationMode 300", R"({"lastTab":"uk","activationMode":300})", uk},
      {"activationMode 1.5", R"({"lastTab":"uk","activationMode":1.5})", uk},
      {"activationMode 1.0", R"({"lastTab":"uk","activationMode":1.0})", uk},
      {"activationMode 1e2", R"({"lastTab":"uk","activationMode":1e2})", uk},
      {"activationMode -1", R"({"lastTab":"uk","activationMode":-1})", uk},
      {"monitor beyond u32", R"({"lastTab":"uk","screenshot":{"monitor":4294967296}})", uk},
      {"monitor negative", R"({"lastTab":"uk","screenshot":{"monitor":-2}})", uk},
      {"trailing text", R"({"lastTab":"uk"} ,)", uk},
      {"cut short", R"({"lastTab":"uk","badge":"b","presentation":"p)", [](Prefs& p) {
         // Members completed before the cut are kept. The presentation text has no closing quote,
         // so it keeps its default and its first letter is not used.
         p.lastTab = "uk";
         p.badge = "b";
       }},
      {"invalid UTF-8", "{\"lastTab\":\"uk\",\"lastRule\":\"\xC3\x28\"}", uk},
      {"text for boolean", R"({"lastTab":"uk","saveSearch":"yes"})", uk},
      {"number for text", R"({"lastTab":"uk","badge":1})", uk},
      {"17-element array",
       R"([true,true,{},{},"b","p",false,false,1,true,{},{},"koap","",true,"left",1])",
       [](Prefs& p) {
         // The first 16 elements are read and the seventeenth is ignored. Only badge and
         // presentation differ from the defaults. decode_prefs refuses this same array for its
         // length.
         p.badge = "b";
         p.presentation = "p";
       }},
      {"list of wrong kind", R"({"lastTab":"uk","screenshot":{"categories":"a"}})", uk},
      {"failed member beside a base path", R"({"screenshot":{"basePath":"/keep"},"saveAiChat":0})",
       [](Prefs& p) { p.screenshot.basePath = "/keep"; }},
      {"not an object", "true", unchanged},
      {"not JSON at all", "dirudoz", unchanged},
      // Past a bound: cut to it, the rest kept; the file is read whole.
      {"a text past the bound",
       R"({"lastTab":"uk","badge":")" + std::string(kPrefsTextBound + 1, 'x') + "\"}",
       [](Prefs& p) {
         // The text is one character too long and loses just that one; it does not fall back to
         // the default template.
         p.lastTab = "uk";
         p.badge = std::string(kPrefsTextBound, 'x');
       }},
      {"a file past the bound",
       R"({"lastTab":"uk"})" + std::string(kPrefsFileBound, ' '), uk},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the "no file" row, or any row after another, could find what was left from the
    // row before.
    fs::remove_all(data_dir());
    if (c.file)
      write_file(*c.file);
    Prefs expected = loaded_default();
    // The expectation starts from the loaded default and applies only the row's change, so the
    // comparison also covers each member that the row does not mention.
    c.expect(expected);
    EXPECT_EQ(prefs_load(), expected);
    // Loading never writes or creates anything.
    EXPECT_EQ(fs::exists(data_dir()), c.file.has_value());
    // Even a damaged file must keep its bytes after a load, so what the user had in it is not
    // overwritten by defaults.
    if (c.file) {
      EXPECT_EQ(read_file(), *c.file);
    }
  }
}

// Whatever the decoder accepts fits the file's bound, even every member at
// its own bound and written the longest way (a control character as \u0001).
TEST_F(PrefsTest, TheLargestRecordFitsTheFileBound) {
  // Each 0x01 byte takes six characters in the file, so a text at its bound needs six times its
  // length there.
  const std::string text(kPrefsTextBound, '\x01'), item(kPrefsItemBound, '\x01');
  const std::vector<std::string> list(kPrefsListBound, item);
  Prefs p;
  p.search = {text, text, text};
  p.frequent = {list, list};
  p.badge = p.presentation = p.lastTab = p.lastRule = p.navSide = text;
  // Goes through pointers to all seven bindings. A binding added to Hotkeys has to be added here
  // too, or the record is no longer the largest one.
  for (HotkeyBind* b : {&p.keys.settings, &p.keys.info, &p.keys.koap, &p.keys.uk, &p.keys.badge,
                        &p.keys.presentation, &p.keys.screenshot})
    b->key = text;
  p.screenshot = {text, 4294967295u, list};
  ASSERT_TRUE(prefs_store(p).ok());
  // Strictly below the bound, so a record that was stored can also be read back whole.
  EXPECT_LT(read_file().size(), kPrefsFileBound);
  // Equality also shows that values exactly at their bounds are not cut; cutting begins one past
  // the bound.
  EXPECT_EQ(prefs_load(), p);
}

// The file is read again only when it changed: the page asks for the memory
// card every second, and each answer loads the preferences.
TEST_F(PrefsTest, ReadsTheFileAgainOnlyWhenItChanged) {
  // With the window at 0, a file stored a moment ago can already be answered without another read.
  // The setting is shared by the whole process, so the last line of the test sets it to another
  // value again.
  testing::set_prefs_racy_window(0);
  Prefs p;
  p.lastTab = "uk";
  ASSERT_TRUE(prefs_store(p).ok());
  // The counter runs on across tests, so only differences from this starting value are compared.
  const uint64_t first = testing::prefs_file_reads();
  EXPECT_EQ(prefs_load().lastTab, "uk");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(prefs_load().lastTab, "uk");
  // Six loads cost one read: the first load after the store reads the file, so storing does not
  // fill the cache, and the other five reuse the result.
  EXPECT_EQ(testing::prefs_file_reads(), first + 1);
  // "ai" is as long as "uk", so the new file has the same size as the old one and a check of the
  // size alone would miss the change.
  p.lastTab = "ai";
  ASSERT_TRUE(prefs_store(p).ok());
  EXPECT_EQ(prefs_load().lastTab, "ai");
  EXPECT_EQ(prefs_load().lastTab, "ai");
  EXPECT_EQ(testing::prefs_file_reads(), first + 2);
  // Damage counts as a change too, and stays cheap.
  write_file(std::string(kPrefsFileBound + 1, '{'));
  EXPECT_EQ(prefs_load(), loaded_default());
  EXPECT_EQ(prefs_load(), loaded_default());
  // An unreadable file is remembered like a good one: the second load returns the defaults without
  // reading it again.
  EXPECT_EQ(testing::prefs_file_reads(), first + 3);
  testing::set_prefs_racy_window(2'000'000'000);
}

TEST_F(PrefsTest, UnconvertibleDefaultFolderBecomesReplacementCharacters) {
  // A lone 0xFF byte is not valid UTF-8, and JSON text cannot carry it. The path in the loaded
  // record therefore has U+FFFD in its place.
  set_folder(KnownFolder::Pictures, root_ + "/pic\xFF");
  Prefs p = prefs_load();
  EXPECT_EQ(p.screenshot.basePath, root_ + "/pic\xEF\xBF\xBD/Screenshots");
  EXPECT_NE(prefs_compact(p).find("pic\xEF\xBF\xBD"), std::string::npos);
}

// expected_part is searched for anywhere in the error, so the wording around it may change without
// breaking a row.
struct MessageCase {
  const char* json;
  const char* expected_part;
};

// The strict counterpart of ReaderTable: several of the same inputs that prefs_load gets through
// with defaults are refused here, with a message that names the record, the field or the expected
// type.
TEST_F(PrefsTest, DecoderMessagesNameTheRecord) {
  const MessageCase cases[] = {
      {"null", "expected struct Prefs"},
      {R"([true,true,{},{},"b","p",false,false,1,true,{},{},"koap","",true,"left",1])",
       "invalid length 17, expected struct Prefs with 16 elements"},
      {R"({"search":true})", "expected struct SearchPrefs"},
      {R"({"frequent":1})", "expected struct FrequentPrefs"},
      {R"({"keys":5})", "expected struct Hotkeys"},
      {R"({"keys":{"info":"F4"}})", "expected struct HotkeyBind"},
      {R"({"keys":{"info":["F4",true,1]}})", "expected struct HotkeyBind with 2 elements"},
      {R"({"screenshot":"x"})", "expected struct ScreenshotPrefs"},
      {R"({"lastTab":"uk","lastTab":"ai"})", "duplicate field `lastTab`"},
      {R"({"keys":{"uk":{"enabled":true,"enabled":false}}})", "duplicate field `enabled`"},
      {R"({"activationMode":256})", "invalid value: integer `256`, expected u8"},
      {R"({"activationMode":1.5})", "expected u8"},
      {R"({"screenshot":{"monitor":-1}})", "expected u32"},
      {R"({"saveSearch":null})", "invalid type: null, expected a boolean"},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = parse_strict_json(c.json);
    // Parsing has to succeed even for repeated keys and wrong types, so the refusal that follows
    // is known to come from decode_prefs.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The whole parse result goes in beside the value, because a JSON object holds just one value
    // per key and could not show that a key was repeated.
    auto r = decode_prefs(parsed->value, &*parsed);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.expected_part), std::string::npos) << r.error();
  }
}

// A command argument is a value inside the parsed invocation: its repeated
// keys are found under the argument's pointer.
TEST_F(PrefsTest, DuplicatesOfAnEmbeddedRecord) {
  auto parsed = parse_strict_json(R"({"prefs":{"keys":{"info":{"key":"A","key":"B"}}}})");
  ASSERT_TRUE(parsed.ok());
  // The third argument says where the record sits in the parsed text. The repeated key is at
  // /prefs/keys/info/key, while within the record itself it is only /keys/info/key.
  auto r = decode_prefs(parsed->value["prefs"], &*parsed, "/prefs");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("duplicate field `key`"), std::string::npos) << r.error();
}

TEST_F(PrefsTest, StoreWritesTheFileFormAndLoadsBack) {
  Prefs p;
  p.saveSearch = false;
  p.search.info = "лицензия";
  p.frequent.uk = {"105", "228.1"};
  p.activationMode = 2;
  p.keys.badge = HotkeyBind{"Ctrl+F8", false};
  // The base path is not blank, so loading leaves it alone and the whole record can be compared.
  // Its backslash has to be escaped in the file and restored on reading.
  p.screenshot = ScreenshotPrefs{"C:\\Скриншоты", 3, {"Аресты", "ДТП"}};
  p.lastTab = "rules";
  p.lastRule = "general";
  ASSERT_TRUE(prefs_store(p).ok());
  EXPECT_EQ(read_file(), prefs_file_text(p));
  EXPECT_EQ(prefs_load(), p);

  // Blank base paths are stored blank; loading fills in the default folder.
  p.screenshot.basePath = " ";
  ASSERT_TRUE(prefs_store(p).ok());
  // Storing does not write the default folder into the file, so the record goes on following the
  // Pictures folder if that moves.
  EXPECT_NE(read_file().find("\"basePath\": \" \","), std::string::npos);
  Prefs loaded = prefs_load();
  EXPECT_EQ(loaded.screenshot.basePath, shots_dir());

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data_dir()))
    names.push_back(e.path().filename());
  // The folder holds the preferences file and nothing else after two stores, so no temporary file
  // may stay behind.
  EXPECT_EQ(names, std::vector<std::string>{"dirudoz.json"});
}

TEST_F(PrefsTest, StoreFailsWhenTheDataFolderCannotBeCreated) {
  // A regular file stands where a parent folder is needed, so creating the data folder below it
  // fails with ENOTDIR.
  std::ofstream(root_ + "/blocker") << "x";
  set_folder(KnownFolder::RoamingAppData, root_ + "/blocker/roaming");
  Status s = prefs_store(prefs_default());
  ASSERT_FALSE(s.ok());
  // The status carries the system's reason for the failed folder, in the wording of file_reason.
  EXPECT_EQ(s.error(), file_reason(ENOTDIR));
}

} // namespace
} // namespace brenvo
