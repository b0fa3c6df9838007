// Finding, counting and showing the client's logs, over a copy of the fixture
// client folder in a temporary tree (settings point ragePath at it).
#include "core/services/logs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>

#include "core/app/dispatch.h"
#include "core/app/settings.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/temp_folders.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "shell/built_answer.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

const std::string kFixture = std::string(BRENVO_SOURCE_DIR) + "/tests/fixtures/logs/client";

void put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A client folder "RAGEMP" with ragemp_v.exe, named in the settings.
class LogsTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  std::string rage = folders.root + "/RAGEMP";

  void SetUp() override {
    platform::set_system_root_override(folders.root + "/system");
    put(rage + "/ragemp_v.exe", "");
    Settings s;
    s.ragePath = rage;
    ASSERT_TRUE(settings_save(s));
  }
  void TearDown() override { platform::set_system_root_override(std::nullopt); }

  // The fixture client over the folder, every file dated 1000 + its rank.
  void copy_fixture() {
    fs::copy(kFixture, rage, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  std::string summary_text() { return ordered_json(logs_summary_build()).dump(); }
  std::vector<std::string> collected() {
    std::vector<std::string> out;
    for (const auto& p : collect_client_logs(rage))
      out.push_back(p.rel);
    return out;
  }
};

TEST(LogsNames, WhichFilesCountAsLogs) {
  struct Case {
    const char* name;
    bool log;
  } cases[] = {
      {"main.log", true},       {"LOG.TXT", true},       {"chatlog", true},
      {".log", true},           {"debug.log.txt", true}, {"Client.LOG", true},
      {"logs.", true},          {"\xFF.log", true},      {"console.txt", false},
      {"readme.txt", false},    {"license.txt", false},  {"client.log.1", false},
      {"settings.json", false}, {"ragemp_v.exe", false}, {"cef.dll", false},
      {"data.bin", false},      {"x.pak", false},        {"y.dat", false},
      {"shot.png", false},      {"shot.jpg", false},     {"\xFFlog", false},
      {"catalog.cfg", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_log_file(c.name), c.log) << c.name;
}

TEST(LogsLevels, FirstMatchingGroupWins) {
  struct Case {
    const char* line;
    const char* level;
  } cases[] = {
      {"2024-06-10 [error] x", "error"},
      {"Exception in thread", "error"},
      {"error at start", "error"},
      {"x error: y", "error"},
      {"xerror:", "error"},
      {"code:error", "error"},
      {"FATAL", "error"},
      {"gpu critical", "error"},
      {"[INFO] FATAL", "error"},
      {"terror", "other"},
      {"xerrorx", "other"},
      {"warning: low memory", "warn"},
      {"WARN x", "warn"},
      {"xWARNING", "warn"},
      {" warn", "warn"},
      {"WARNx", "warn"},
      {"x WARNx", "warn"},
      {"[warn]", "warn"},
      {"x:warn", "other"},
      {"xwarn", "other"},
      {"[DEBUG] a", "debug"},
      {"a:debug", "debug"},
      {"debugger", "debug"},
      {"xdebug", "other"},
      {"info: ready", "info"},
      {"a :INFO", "info"},
      {"xinfo", "other"},
      {"[WARN] [DEBUG] [INFO]", "warn"},
      {"ОШИБКА сервера", "other"},
      {"", "other"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(log_level_of(c.line), c.level) << '"' << c.line << '"';
}

TEST(LogsLevels, CountsSplitLinesAndSkipInvalidOnes) {
  std::string long_line = std::string(20000, 'x') + " ERROR across buffers";
  struct Case {
    std::string text;
    uint32_t errors, warnings;
  } cases[] = {
      {"[ERROR] a\r\n[WARN] b\r\nplain\r\n", 1, 1},
      {"ok\n\xFF[ERROR] not UTF-8\n[ERROR] counted\n", 1, 0},
      {"warn one\nlast without newline ERROR:", 1, 1},
      {long_line + "\nWARN\n", 1, 1},
      {"", 0, 0},
  };
  fake::TempFolders tmp;
  for (const auto& c : cases) {
    std::string path = tmp.root + "/f.log";
    put(path, c.text);
    auto file = platform::open_for_reading(path);
    ASSERT_TRUE(file.ok()) << file.error();
    LevelCounts got = count_file_levels(*file);
    EXPECT_EQ(got.errors, c.errors) << c.text.substr(0, 40);
    EXPECT_EQ(got.warnings, c.warnings) << c.text.substr(0, 40);
  }
}

// Lines longer than the read buffer, a marker or a character at every place
// around where the buffer's pieces meet: counted as the whole line would be.
TEST(LogsLevels, LongLinesCountAsWholeLines) {
  const char* tails[] = {" ERROR", "ERROR:", "xEXCEPTION", " WARN",
                         "xWARNING", "\xC3\xA9 WARN", "\xFF WARN", "\xE2\x82"};
  fake::TempFolders tmp;
  const std::string path = tmp.root + "/f.log";
  for (size_t base : {8192u, 16384u})
    for (size_t at = base - 40; at < base + 12; ++at)
      for (const char* tail : tails) {
        const std::string line = std::string(at, 'x') + tail + std::string(12, 'y');
        LevelCounts want;
        if (valid_utf8(line)) {
          std::string_view level = log_level_of(line);
          want.errors = level == "error";
          want.warnings = level == "warn";
        }
        put(path, line + "\r\n[ERROR] next\n");
        auto file = platform::open_for_reading(path);
        ASSERT_TRUE(file.ok()) << file.error();
        LevelCounts got = count_file_levels(*file);
        EXPECT_EQ(got.errors, want.errors + 1) << at << ' ' << tail;
        EXPECT_EQ(got.warnings, want.warnings) << at << ' ' << tail;
      }
}

// Every name gets an id of its own, and each piece of the id leads back to
// the component it was made of.
TEST(LogsNames, IdsNameOneFileEach) {
  const std::pair<std::string, std::string> cases[] = {
      {"logs/main.log", "logs/main.log"},
      {"logs/журнал.log", "logs/журнал.log"},
      {"logs/a\xff.log", "logs/a%FF.log"},
      {"logs/a\xe2\x82.log", "logs/a%E2%82.log"}, // a cut sequence: each byte
      {"logs\\x.log", "logs%5Cx.log"},
      {"logs/%41.log", "logs/%2541.log"}, // reads as an escape: escaped itself
      {"logs/100%.log", "logs/100%.log"}, // reads as none: kept
      {"logs/%4.log", "logs/%4.log"},
      {"logs/%%41", "logs/%%2541"},
  };
  for (const auto& [rel, id] : cases) {
    EXPECT_EQ(log_id_of(rel), id) << rel;
    std::string back;
    for (size_t at = 0; at <= id.size();) {
      size_t slash = std::min(id.find('/', at), id.size());
      auto part = log_id_component(std::string_view(id).substr(at, slash - at));
      ASSERT_TRUE(part) << id;
      back += (at ? "/" : "") + *part;
      at = slash + 1;
    }
    EXPECT_EQ(back, rel) << id;
  }
  for (const char* piece : {"%2E", "%2E%2E", "a%2Fb", "a%00", ".", ".."})
    EXPECT_EQ(log_id_component(piece), std::nullopt) << piece;
}

TEST_F(LogsTest, NoFolderGivesTheEmptySummary) {
  const std::string empty =
      R"({"available":false,"folder":null,"files":[],"errors":0,"warnings":0})";
  fs::remove_all(rage); // detected before, gone now
  EXPECT_EQ(summary_text(), empty);
  Settings s;
  ASSERT_TRUE(settings_save(s)); // nothing stored, nothing at the default places
  EXPECT_EQ(summary_text(), empty);
  EXPECT_EQ(rage_folder_for_logs(), std::nullopt);
}

TEST_F(LogsTest, FolderWithoutLogsIsAvailable) {
  EXPECT_EQ(summary_text(),
            R"({"available":true,"folder":")" + rage + R"(","files":[],"errors":0,"warnings":0})");
  fs::create_directories(rage + "/logs");
  EXPECT_EQ(summary_text(), R"({"available":true,"folder":")" + rage +
                                R"(/logs","files":[],"errors":0,"warnings":0})");
}

TEST_F(LogsTest, FixtureSummaryNewestFirstWithCounts) {
  copy_fixture();
  // A link to a same-prefixed sibling folder and a linked folder outside
  // must not be read; a link that stays inside is an ordinary file.
  put(folders.root + "/RAGEMP-old/secret.log", "ERROR secret\n");
  fs::create_symlink(folders.root + "/RAGEMP-old/secret.log", rage + "/logs/outside.log");
  fs::create_symlink(folders.root + "/RAGEMP-old", rage + "/logs/elsewhere");
  fs::create_directories(rage + "/saved");
  fs::copy_file(rage + "/game.log", rage + "/saved/game-copy");
  fs::create_symlink(rage + "/saved/game-copy", rage + "/logs/inside.log");
  const std::vector<std::pair<std::string, int64_t>> times = {
      {"game.log", 5000},         {"saved/game-copy", 5000}, {"logs/main.log", 4000},
      {"logs/журнал.log", 4000},  {"logs/chatlog", 3000},    {"clientdata/console.log", 2000},
      {"debug/cef_log.txt", 1000}};
  for (const auto& [rel, t] : times)
    set_mtime(rage + "/" + rel, t);

  LogsSummary s = logs_summary_build();
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.folder, rage + "/logs");
  std::vector<std::string> ids;
  for (const auto& f : s.files)
    ids.push_back(f.id);
  // inside.log follows its target's time through the link; ties go by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"game.log", "logs/inside.log", "logs/main.log",
                                           "logs/журнал.log", "logs/chatlog",
                                           "clientdata/console.log", "debug/cef_log.txt"}));
  ASSERT_EQ(s.files.size(), 7u);
  struct Want {
    const char* name;
    uint32_t errors, warnings;
  } want[] = {{"game.log", 1, 1}, {"inside.log", 1, 1},  {"main.log", 3, 1},   {"журнал.log", 1, 1},
              {"chatlog", 1, 0},  {"console.log", 0, 1}, {"cef_log.txt", 1, 0}};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(s.files[i].name, want[i].name);
    EXPECT_EQ(s.files[i].errors, want[i].errors) << want[i].name;
    EXPECT_EQ(s.files[i].warnings, want[i].warnings) << want[i].name;
  }
  EXPECT_EQ(s.files[2].size, fs::file_size(rage + "/logs/main.log"));
  EXPECT_EQ(s.files[2].modified, 4000);
  EXPECT_EQ(s.errors, 8u);
  EXPECT_EQ(s.warnings, 5u);
  EXPECT_EQ(ordered_json(s.files[0]).dump(), R"({"id":"game.log","name":"game.log","size":)" +
                                                 std::to_string(fs::file_size(rage + "/game.log")) +
                                                 R"(,"modified":5000,"errors":1,"warnings":1})");
}

// A GiB without a line break (sparse: nothing of it on the disk), summed up
// in a process that cannot map a quarter GiB more than it holds: the line
// goes through the buffer, never into memory whole, and the summary answers.
TEST_F(LogsTest, SummaryOfAGiantLineKeepsToFixedMemory) {
  const std::string path = rage + "/logs/huge.log";
  put(path, "[ERROR] first\nwarning: second\n");
  const off_t size = off_t{1} << 30;
  const std::string tail = " WARN at the end of the long line\n[ERROR] last";
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - off_t(tail.size())),
              ssize_t(tail.size()));
    ::close(fd);
  }
  EXPECT_EXIT(
      {
#ifndef __SANITIZE_ADDRESS__ // its shadow memory lives above any such limit
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = rlim_t(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 28);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = cap;
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
          std::_Exit(3);
#endif
        std::fputs(summary_text().c_str(), stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      R"("files":\[\{"id":"logs/huge.log","name":"huge.log","size":1073741824,"modified":[0-9]+,)"
      R"("errors":2,"warnings":2\}\],"errors":2,"warnings":2\})");
}

TEST_F(LogsTest, WalkDepthsAndPathOrder) {
  for (const char* rel : {"logs/a/b/c/d/e/x.log", "logs/a/b/c/d/e/f/x.log", "clientdata/a/b/x.log",
                          "clientdata/a/b/c/x.log", "debug/a/b/x.log", "debug/a/b/c/x.log",
                          "clientdata-1.log", "other/x.log", "game.log"})
    put(rage + "/" + rel, "x\n");
  // By components: "clientdata" sorts before "clientdata-1.log" although '-' < '/'.
  EXPECT_EQ(collected(),
            (std::vector<std::string>{"clientdata/a/b/x.log", "clientdata-1.log", "debug/a/b/x.log",
                                      "game.log", "logs/a/b/c/d/e/x.log"}));
}

// However links inside the folder run, each folder is walked once and each
// file listed once, under its shortest path; its lines count once.
TEST_F(LogsTest, LinksInsideListEachFileOnce) {
  struct Case {
    const char* name;
    std::vector<const char*> files;                         // besides game.log and logs/main.log
    std::vector<std::pair<const char*, const char*>> links; // at, to
    std::vector<std::string> want;
  } cases[] = {
      {"links to the folder itself",
       {},
       {{"logs/s1", "."}, {"logs/s2", "."}, {"logs/s3", "."}, {"logs/s4", "."}},
       {"game.log", "logs/main.log"}},
      {"two folders leading to each other",
       {"logs/a/x.log", "logs/b/y.log"},
       {{"logs/a/to_b", "../b"}, {"logs/b/to_a", "../a"}, {"logs/a/self", "../a"}},
       {"game.log", "logs/a/x.log", "logs/b/y.log", "logs/main.log"}},
      {"a file linked twice",
       {},
       {{"logs/again.log", "main.log"}, {"logs/b/third.log", "../main.log"}},
       {"game.log", "logs/again.log"}},
      {"links to parents",
       {"logs/a/x.log", "logs/b/y.log", "clientdata/c.log"},
       {{"logs/a/up", ".."}, {"logs/b/top", "../.."}, {"logs/b/out", "../../.."}},
       {"clientdata/c.log", "game.log", "logs/a/x.log", "logs/b/y.log", "logs/main.log"}},
      {"a ring through the three walks",
       {"clientdata/c.log", "debug/d.log"},
       {{"logs/cd", "../clientdata"}, {"clientdata/dbg", "../debug"}, {"debug/lg", "../logs"}},
       {"clientdata/c.log", "debug/d.log", "game.log", "logs/main.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(rage);
    put(rage + "/ragemp_v.exe", "");
    put(rage + "/game.log", "ERROR root\n");
    put(rage + "/logs/main.log", "ERROR main\nWARN main\n");
    for (const char* f : c.files)
      put(rage + "/" + f, std::string("ERROR ") + f + "\n");
    for (const auto& [at, to] : c.links) {
      fs::create_directories(fs::path(rage + "/" + at).parent_path());
      fs::create_symlink(to, rage + "/" + at);
    }
    EXPECT_EQ(collected(), c.want);
    LogsSummary s = logs_summary_build();
    EXPECT_EQ(s.files.size(), c.want.size());
    EXPECT_EQ(s.errors, c.want.size());
    EXPECT_EQ(s.warnings, 1u);
  }
}

TEST_F(LogsTest, TwoHundredNewestAndTheirTotalsOnly) {
  // 250 in the folder itself, or 250 in logs (walked in whatever order the
  // folder lists them), or spread over both: all are collected, and the
  // summary keeps the 200 newest.
  struct Case {
    const char* label;
    int in_root;
  } cases[] = {{"folder itself", 250}, {"logs", 0}, {"both", 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(rage + "/logs");
    for (const auto& e : fs::directory_iterator(rage))
      if (e.path().extension() == ".log")
        fs::remove(e.path());
    for (int i = 0; i < 250; ++i) {
      std::string p = (i < c.in_root ? rage + "/r" : rage + "/logs/l") + std::to_string(i) + ".log";
      // Ages shuffled over the names; the oldest 50 are left out, wherever they lie.
      const int age = (i * 7919) % 250;
      put(p, age < 50 ? "ERROR old\nERROR old\n" : "ERROR new\nWARN new\n");
      set_mtime(p, 10000 + age);
    }
    EXPECT_EQ(collected().size(), 250u);
    LogsSummary s = logs_summary_build();
    ASSERT_EQ(s.files.size(), 200u);
    for (size_t k = 0; k < s.files.size(); ++k)
      EXPECT_EQ(s.files[k].modified, static_cast<int64_t>(10000 + 249 - k)) << k;
    EXPECT_EQ(s.errors, 200u);
    EXPECT_EQ(s.warnings, 200u);
  }
}

// ---- The viewer -----------------------------------------------------------

TEST(LogsText, LossyDecodingReplacesMaximalSubparts) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xF0\x9F\x98", R},
      {"\xC0\xAF", R + R},
      {"\xED\xA0\x80", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82x", R + "x"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80 привет", "\xE2\x82\xAC \xF0\x9F\x98\x80 привет"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(LogsText, FirstLineNumberOfATail) {
  struct Case {
    uint64_t size;
    uint32_t first;
  } cases[] = {
      {0, 1},
      {2097152, 1},
      {2097153, 1},
      {2097152 + 80, 2},
      {10485760, 104858},
      {2097152 + 80ull * 0xFFFFFFFEull, 0xFFFFFFFFu},
      {2097152 + 80ull * 0xFFFFFFFFull, 0xFFFFFFFFu}, // the addition would overflow
      {2097152 + 80ull * 0x100000000ull, 1},          // cut to the low 32 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(first_line_number(c.size), c.first) << c.size;
}

TEST(LogsText, LinesOfWhatWasRead) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"a\r\nb\r\r\nc", {"a", "b", "c"}},
      {"one\n", {"one"}},
      {"\n\n", {"", ""}},
      {"", {}},
      {"x\xFF[ERROR] y\n", {"x\xEF\xBF\xBD[ERROR] y"}},
  };
  for (const auto& c : cases) {
    LogView v = build_log_view("id", "name", c.bytes.size(), c.bytes);
    Lines got;
    for (const auto& l : v.lines)
      got.emplace_back(l.text);
    EXPECT_EQ(got, c.lines) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(v.truncated);
    for (size_t i = 0; i < v.lines.size(); ++i)
      EXPECT_EQ(v.lines[i].n, i + 1);
  }
  LogView bad = build_log_view("id", "n", 12, "x\xFF[ERROR] y\n");
  ASSERT_EQ(bad.lines.size(), 1u);
  EXPECT_EQ(bad.lines[0].level, "error");
  EXPECT_EQ(bad.errors, 1u);
}

TEST(LogsText, ViewJsonMembersInOrder) {
  LogView v = build_log_view("logs\\a.log", "a.log", 9, "WARN \"q\"\n");
  EXPECT_EQ(*log_view_json(v),
            R"({"id":"logs\\a.log","name":"a.log","truncated":false,)"
            R"("lines":[{"n":1,"level":"warn","text":"WARN \"q\""}],"errors":0,"warnings":1})");
}

TEST_F(LogsTest, ReadRefusesAndResolvesIds) {
  copy_fixture();
  put(folders.root + "/RAGEMP-old/secret.log", "ERROR secret\n");
  fs::create_symlink(folders.root + "/RAGEMP-old/secret.log", rage + "/logs/outside.log");
  struct Case {
    std::string id;
    std::string failure; // empty: the fixture's logs/main.log
  } cases[] = {
      {"logs/main.log", ""},
      {"logs\\main.log", ""},
      {"./logs//main.log", ""},
      {"../x.log", "Некорректный путь"},
      {"logs/../logs/main.log", "Некорректный путь"},
      {"", "Некорректный путь"},
      {"/./", "Некорректный путь"},
      {std::string("logs/main.log\0x", 15), "Некорректный путь"},
      {"logs/missing.log", "Файл не найден"},
      {"logs/outside.log", "Файл вне папки RAGE MP"},
      {"logs", "Не удалось открыть лог: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto v = read_log_task(c.id);
    if (c.failure.empty()) {
      ASSERT_TRUE(v) << c.id << ": " << v.error();
      EXPECT_EQ(v->id, c.id);
      EXPECT_EQ(v->name, "main.log");
      EXPECT_EQ(v->lines.size(), 5u);
      EXPECT_EQ(v->lines[1].text, "[WARNING] packet loss");
      EXPECT_EQ(v->errors, 3u);
      EXPECT_EQ(v->warnings, 1u);
    } else {
      ASSERT_FALSE(v) << c.id;
      EXPECT_EQ(v.error(), c.failure) << c.id;
    }
  }
  fs::remove_all(rage);
  EXPECT_EQ(read_log_task("logs/main.log").error(), "Папка RAGE MP не указана");
}

// Between the check of the name and the open, the client's folder may change:
// what is opened is what counts.
TEST_F(LogsTest, ReadRefusesWhatLeadsOutOfTheFolderByTheOpen) {
  const std::string secret = folders.root + "/outside/main.log";
  put(secret, "ERROR secret\n");
  const struct {
    const char* label;
    std::function<void(const std::string& logs)> swap;
  } cases[] = {
      {"the file becomes a link",
       [&](const std::string& logs) {
         fs::remove(logs + "/main.log");
         fs::create_symlink(secret, logs + "/main.log");
       }},
      {"its folder becomes a link",
       [&](const std::string& logs) {
         fs::rename(logs, logs + "-old");
         fs::create_symlink(folders.root + "/outside", logs);
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(rage + "/logs");
    fs::remove_all(rage + "/logs-old");
    copy_fixture();
    read_log_gap_for_test = [&] { c.swap(rage + "/logs"); };
    auto v = read_log_task("logs/main.log");
    read_log_gap_for_test = nullptr;
    ASSERT_FALSE(v) << c.label;
    EXPECT_EQ(v.error(), "Файл вне папки RAGE MP") << c.label;
  }
  // A hard link is the outside file itself under a name inside.
  ASSERT_EQ(::link(secret.c_str(), (rage + "/hard.log").c_str()), 0);
  auto v = read_log_task("hard.log");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "Файл вне папки RAGE MP");
}

TEST_F(LogsTest, ReadShowsTheNewestLinesOfLongFiles) {
  // 9000 short lines, every tenth an error: the last 8000 answered with
  // their own numbers, the counts over all 9000.
  std::string text;
  for (int i = 1; i <= 9000; ++i)
    text += (i % 10 == 0 ? "ERROR line " : "line ") + std::to_string(i) + "\n";
  put(rage + "/logs/long.log", text);
  auto v = read_log_task("logs/long.log");
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->lines.size(), 8000u);
  EXPECT_EQ(v->lines.front().n, 1001u);
  EXPECT_EQ(v->lines.front().text, "line 1001");
  EXPECT_EQ(v->lines.back().n, 9000u);
  EXPECT_EQ(v->lines.back().text, "ERROR line 9000");
  EXPECT_EQ(v->errors, 900u);
  EXPECT_TRUE(v->truncated);

  // Exactly the read limit is read whole; one byte more drops the cut line.
  struct Case {
    uint64_t size;
    bool truncated;
    std::string first_text;
  } cases[] = {{kLogReadBytes, false, "head line"}, {kLogReadBytes + 1, true, "second line"}};
  for (const auto& c : cases) {
    std::string body = "head line\nsecond line\n";
    std::string filler(999, 'f');
    while (body.size() + 1000 <= c.size)
      body += filler + "\n";
    const std::string last(c.size - body.size() - 1, 'z');
    body += last + "\n";
    ASSERT_EQ(body.size(), c.size);
    put(rage + "/logs/edge.log", body);
    auto e = read_log_task("logs/edge.log");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->truncated, c.truncated) << c.size;
    ASSERT_FALSE(e->lines.empty());
    EXPECT_EQ(e->lines.front().text, c.first_text) << c.size;
    EXPECT_EQ(e->lines.front().n, 1u);
    EXPECT_EQ(e->lines.back().text, last);
  }

  // A tail without any line break is kept whole.
  put(rage + "/logs/flat.log", std::string(kLogReadBytes + 500, 'q'));
  auto f = read_log_task("logs/flat.log");
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->lines.size(), 1u);
  EXPECT_EQ(f->lines[0].text.size(), kLogReadBytes);
  EXPECT_EQ(f->lines[0].n, 7u); // (500 / 80) + 1
}

TEST_F(LogsTest, ReadCommandDecodesItsArgumentFirst) {
  EXPECT_TRUE(register_core_commands());
  fake::FakeApp app;
  struct Case {
    json args;
    bool ok;
    std::string answer;
  } cases[] = {
      {json::object(), false,
       "invalid args `id` for command `logs_read`: command logs_read missing required key id"},
      {{{"id", 5}},
       false,
       "invalid args `id` for command `logs_read`: invalid type: integer `5`, expected a string"},
      {{{"id", "game.log"}}, true, ""},
  };
  put(rage + "/game.log", "[WARN] w\n");
  for (const auto& c : cases) {
    // Whether the answer came as built JSON, seen by the channel's sink.
    auto built = std::make_shared<std::atomic<bool>>(false);
    auto seen = [built](shell::App& a, shell::Call& call) {
      shell::Reply inner = call.reply;
      call.reply = shell::Reply([inner, built](bool ok, std::string&& v) mutable {
        built->store(shell::answer_built);
        ok ? inner.resolve(std::move(v)) : inner.reject(std::move(v));
      });
      return dispatch_command(a, call);
    };
    auto got =
        fake::invoke_and_wait(app, fake::page_call("logs_read", c.args), fake::kAnswerWait, seen);
    ASSERT_TRUE(got.handled && got.answered) << got;
    EXPECT_EQ(got.ok, c.ok);
    // The log's text is written as JSON here, so the shell need not check it
    // again (on a megabyte that costs as much as reading it); refusals are checked.
    EXPECT_EQ(built->load(), c.ok);
    if (c.ok)
      EXPECT_EQ(got.text, R"({"id":"game.log","name":"game.log","truncated":false,)"
                               R"("lines":[{"n":1,"level":"warn","text":"[WARN] w"}],)"
                               R"("errors":0,"warnings":1})");
    else
      EXPECT_EQ(json::parse(got.text), c.answer);
  }
}

} // namespace
} // namespace brenvo
