// The log archive (checked by unzip and zipinfo, not by our own reader), the
// export through the save dialog, and the report upload against the fake
// report service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/settings.h"
#include "core/services/logs.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/log_collector.h"
#include "fakes/service_peer.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using fake::LogCollector;
using nlohmann::json;

const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1", 0) == 0; }();

// The temporary stream closes at the end of the statement, so the data is in the file before the
// next line runs. Opening an existing path truncates it in place and keeps its inode; a test that
// needs a different file under the same name must write elsewhere and rename.
void put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The fixed seed gives the same bytes on every run, so archive sizes derived from them are
// repeatable. Each 32-bit output of the generator is cut down to its low byte.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out)
    c = static_cast<char>(gen());
  return out;
}

// The casts to unsigned char matter: a plain char of 0x80 or more may be negative and would spread
// its sign into the upper bits. The bytes C8 00 give 200. There is no bounds check, so callers
// make sure that at + 1 lies inside b.
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}
// The second half is widened to 32 bits before the shift, so its top bit cannot land in the sign
// of an int.
uint32_t le32(const std::string& b, size_t at) {
  return le16(b, at) | uint32_t(le16(b, at + 2)) << 16;
}

// Entry names and general-purpose flags, walking the local headers.
std::vector<std::pair<std::string, uint16_t>> local_headers(const std::string& zip) {
  std::vector<std::pair<std::string, uint16_t>> out;
  size_t at = 0;
  // 30 is the fixed part of a local header. The walk ends at the first place without the local
  // header signature, which in a well-formed archive is the start of the central directory.
  while (at + 30 <= zip.size() && le32(zip, at) == 0x04034b50) {
    uint16_t flags = le16(zip, at + 6);
    // Offsets within the local header: flags at 6, compressed size at 18, name length at 26, extra
    // field length at 28. The walk needs the real compressed size here; a header that left it at
    // zero and put the size after the data would end the walk early.
    uint32_t csize = le32(zip, at + 18);
    uint16_t name_len = le16(zip, at + 26), extra_len = le16(zip, at + 28);
    out.emplace_back(zip.substr(at + 30, name_len), flags);
    // For "game.log" with no extra field and 7 compressed bytes the next header starts 30 + 8 + 0
    // + 7 = 45 bytes further on.
    at += 30 + name_len + extra_len + csize;
  }
  return out;
}

// A sink that fails with ENOSPC from byte `limit` on.
class FullDisk : public ArchiveSink {
public:
  explicit FullDisk(uint64_t limit) : limit_(limit) {}
  // A write that would cross the limit is refused whole, with nothing stored. With limit 10, ten
  // bytes at offset 0 still pass and eleven fail.
  Status write_at(uint64_t offset, const void* data, size_t n) override {
    if (offset + n > limit_)
      return err("No space left on device (os error 28)");
    return inner_.write_at(offset, data, n);
  }
  uint64_t size() const override { return inner_.size(); }
  Status truncate(uint64_t size) override { return inner_.truncate(size); }

private:
  uint64_t limit_;
  MemorySink inner_;
};

// Keeps the options of each save dialog for the test to inspect. The reply is the inherited
// answer: while it is unset the dialog counts as cancelled.
struct RecordingDialogs : fake::FakeDialogs {
  std::vector<shell::DialogOptions> seen;
  std::optional<std::string> save_file(const shell::DialogOptions& o) override {
    seen.push_back(o);
    return answer;
  }
};

class DialogApp : public fake::FakeApp {
public:
  RecordingDialogs recording;
  // Commands that ask the app for its dialogs get the recording one, so a test reaches the same
  // object through the recording member.
  shell::Dialogs& dialogs() override { return recording; }
};

class LogsArchiveTest : public ::testing::Test {
protected:
  fake::TempFolders folders;
  std::string rage = folders.root + "/RAGEMP";
  std::string out = folders.root + "/out";

  void SetUp() override {
    ASSERT_TRUE(kNoProxy);
    // Set before the settings are saved, so that whatever is looked up under the system root from
    // here on lies in this test's temporary folder.
    platform::set_system_root_override(folders.root + "/system");
    put(rage + "/ragemp_v.exe", "");
    Settings s;
    // The summary, export and pack functions are called without a folder, so the saved ragePath is
    // what leads them to the test's logs.
    s.ragePath = rage;
    ASSERT_TRUE(settings_save(s));
    fs::create_directories(out);
    EXPECT_TRUE(register_core_commands());
  }
  // Both overrides outlive the fixture object. gtest calls TearDown after a failed assertion as
  // well, so the next test starts without them.
  void TearDown() override {
#ifdef BRENVO_TESTING
    set_test_endpoints(std::nullopt);
#endif
    platform::set_system_root_override(std::nullopt);
  }

  void point_at(const std::string& root) {
#ifdef BRENVO_TESTING
    set_test_endpoints(json{{ "apiRoot", root }}.dump());
#else
    (void)root;
    GTEST_SKIP() << "endpoint overrides exist in test builds only";
#endif
  }

  // Runs a command through the dispatcher; (resolved, answer JSON text).
  std::pair<bool, std::string> invoke(shell::App& app, const std::string& name) {
    // The log commands are invoked without arguments, hence the empty object.
    auto a = fake::invoke_and_wait(app, name, json::object());
    EXPECT_TRUE(a.handled) << name;
    return a.pair();
  }
  // A rejection is a JSON string, so it is parsed to get the bare text. When the command resolved
  // instead, the failure is recorded and "" is returned, because parsing an answer such as null as
  // a string would throw.
  static std::string rejection(const std::pair<bool, std::string>& a) {
    EXPECT_FALSE(a.first) << a.second;
    return a.first ? "" : json::parse(a.second).get<std::string>();
  }
  // The report keeps the time of its last upload here; a recent time in it makes the next report
  // ask for a pause.
  std::string record_path() const { return folders.data_dir() + "/logs-report.json"; }
};

TEST_F(LogsArchiveTest, ArchiveIsDeflatedDated1980AndMode0644) {
  // The four files cover different inputs: a long repetitive text, a short one, a name outside
  // ASCII and an empty file.
  put(rage + "/logs/main.log", "[ERROR] one\n" + std::string(50000, 'm') + "\n");
  put(rage + "/game.log", "game\n");
  put(rage + "/logs/журнал.log", "запись\n");
  put(rage + "/logs/empty.log", "");
  auto paths = collect_client_logs(rage);
  std::string zip = out + "/a.zip";
  {
    // The inner block lets the file be closed, and the result of the close be checked, before
    // unzip and zipinfo open the same path.
    auto file = platform::create_file(zip, {platform::Create::replace});
    ASSERT_TRUE(file.ok()) << file.error();
    FileSink sink(*file);
    Status s = write_log_archive(paths, sink);
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(file->close().ok());
  }
  auto test = fake::run({"/usr/bin/unzip", "-t", zip});
  EXPECT_EQ(test.code, 0) << test.out;
  auto info = fake::run({"/usr/bin/zipinfo", "-v", zip});
  ASSERT_EQ(info.code, 0) << info.out;

  std::vector<std::string> names;
  // "." does not match a line break in this regex syntax, so the group takes exactly the rest of
  // the name line that follows each entry's heading.
  std::regex entry(R"(Central directory entry #\d+:\n-+\n\n  (.*)\n)");
  for (std::sregex_iterator it(info.out.begin(), info.out.end(), entry), end; it != end; ++it)
    names.push_back((*it)[1]);
  // The entries are in byte order of their paths. The Cyrillic name comes last because its UTF-8
  // bytes are all above the ASCII letters.
  EXPECT_EQ(names, (std::vector<std::string>{"game.log", "logs/empty.log", "logs/main.log",
                                             "logs/журнал.log"}));
  // Counts occurrences in the whole zipinfo text. Each property must be found four times, once per
  // entry, so the empty file has to be deflated and dated like the others.
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = info.out.find(line); at != std::string::npos; at = info.out.find(line, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("compression method:                             deflated"), 4u);
  EXPECT_EQ(count("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), 4u);
  EXPECT_EQ(count("Unix file attributes (100644 octal):            -rw-r--r--"), 4u);
  EXPECT_EQ(count("length of extra field:                          0 bytes"), 4u); // no ZIP64
  // With -p unzip writes only the unpacked bytes to its output, which makes a direct comparison
  // with the source file possible.
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip, "logs/main.log"}).out,
            fake::read_file(rage + "/logs/main.log"));

  // Bit 11 (UTF-8 names) only where the name leaves ASCII.
  auto headers = local_headers(fake::read_file(zip));
  ASSERT_EQ(headers.size(), 4u);
  // 0x0800 is 1 << 11. Comparing the flag with the name test checks both directions: set for the
  // Cyrillic name, clear for the other three.
  for (const auto& [name, flags] : headers)
    EXPECT_EQ((flags & 0x0800) != 0, name == "logs/журнал.log") << name;
}

TEST_F(LogsArchiveTest, FailuresNameTheStepAndTheFile) {
  put(rage + "/game.log", random_bytes(100000, 1)); // incompressible: the data is large
  put(rage + "/logs/main.log", "x\n");
  auto paths = collect_client_logs(rage);
  // An unlimited run first: it shows that the logs can be packed, and its size places the last
  // case close to the end of the archive.
  MemorySink whole;
  ASSERT_TRUE(write_log_archive(paths, whole));

  const std::string full = "No space left on device (os error 28)";
  // Each limit hits another stage. A local header takes 30 bytes plus the name, so 10 fails at the
  // very start. 5000 falls inside the data of game.log, which random bytes keep near 100000. Ten
  // bytes short of the full size falls inside the closing 22-byte end record.
  struct Case {
    uint64_t limit;
    std::string text;
  } cases[] = {
      {10, "Не удалось записать архив: " + full},
      {5000, "Не удалось прочитать game.log: " + full},
      {whole.size() - 10, "Не удалось сохранить архив: " + full},
  };
  for (const auto& c : cases) {
    FullDisk sink(c.limit);
    Status s = write_log_archive(paths, sink);
    ASSERT_FALSE(s) << c.limit;
    EXPECT_EQ(s.error(), c.text) << c.limit;
  }

  // Files that cannot be read as files; one that is gone is no longer the
  // file collected and is left out.
  fs::create_directories(rage + "/logs/dir.log");
  // Builds a LogPath by hand, since these are paths the test cannot take from the collection. For
  // a missing file, file_info gives nothing and info keeps its default value.
  auto at = [&](const std::string& rel) {
    LogPath p{rage + "/" + rel, rel, *platform::canonical_path(rage), rel, {}};
    if (auto info = platform::file_info(p.host))
      p.info = *info;
    return p;
  };
  struct Bad {
    LogPath path;
    std::string text; // empty: packed without it
  } bad[] = {
      {at("logs/gone.log"), ""},
      {at("logs/dir.log"), "Не удалось прочитать logs/dir.log: Is a directory (os error 21)"},
  };
  for (const auto& b : bad) {
    MemorySink sink;
    std::vector<LogPath> packed;
    // A good log goes in ahead of the bad path, so a skipped file can be told from an archive that
    // took nothing: packed must then hold just the good one.
    Status s = write_log_archive({paths[0], b.path}, sink, &packed);
    if (b.text.empty()) {
      ASSERT_TRUE(s) << s.error();
      ASSERT_EQ(packed.size(), 1u);
      EXPECT_EQ(packed[0].rel, paths[0].rel);
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), b.text);
  }
}

// What the summary, the archive and the report read is what the collection
// checked: a file that leads out of the folder, or that was replaced after it
// was collected, is left out of all three.
TEST_F(LogsArchiveTest, WhatChangesAfterTheCollectionIsLeftOut) {
  const std::string logs = rage + "/logs";
  const std::string outside = folders.root + "/outside";
  // The replacement is made under another name and renamed into place, so the path then leads to a
  // different file. Writing to the path directly would alter the contents of the very file that
  // was collected.
  auto swap_in = [](const std::function<void(const std::string&)>& make, const std::string& at) {
    make(at + ".new");
    fs::rename(at + ".new", at);
  };
  // One table serves the summary, the export and the report. kept is the list of names all three
  // must agree on, sorted by path.
  struct Case {
    const char* label;
    std::function<void()> before; // before the collection
    std::function<void()> after;  // once collected, before anything is opened
    std::vector<std::string> kept;
  } cases[] = {
      {"a link renamed over the file",
       [] {},
       [&] {
         swap_in([&](const std::string& p) { fs::create_symlink(outside + "/b.log", p); },
                 logs + "/b.log");
       },
       {"game.log", "logs/a.log"}},
      {"its folder replaced by a link",
       [] {},
       [&] {
         // The outside folder has files of the same names, so after this swap logs/a.log and
         // logs/b.log can still be opened by path; only a check of where they lead keeps them out.
         fs::rename(logs, logs + "-old");
         fs::create_symlink(outside, logs);
       },
       {"game.log"}},
      {"another file renamed over it",
       [] {},
       [&] { swap_in([](const std::string& p) { put(p, "ERROR new\n"); }, logs + "/b.log"); },
       {"game.log", "logs/a.log"}},
      {"a hard link to a file outside",
       [&] { ASSERT_EQ(::link((outside + "/b.log").c_str(), (logs + "/hard.log").c_str()), 0); },
       [] {},
       {"game.log", "logs/a.log", "logs/b.log"}},
      {"the file deleted", [] {}, [&] { fs::remove(logs + "/b.log"); }, {"game.log", "logs/a.log"}},
      {"its folder replaced by a file",
       [] {},
       [&] {
         // With the folder moved away, put creates an ordinary file called logs, so the paths
         // collected below it no longer resolve.
         fs::rename(logs, logs + "-old");
         put(logs, "ERROR not a folder\n");
       },
       {"game.log"}},
  };
  auto names = [](const std::string& zip) {
    // -Z1 prints bare entry names, one per line and in archive order, so the lists compared below
    // check the order as well.
    auto listed = fake::run({"/usr/bin/unzip", "-Z1", zip});
    std::vector<std::string> out;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
      out.push_back(line);
    return out;
  };
  LogCollector collector;
  ASSERT_TRUE(collector.running());
  point_at(collector.root());
  fake::FakeApp app;
  const std::string phases[] = {"summary", "export", "report"};
  for (const auto& c : cases) {
    for (const auto& phase : phases) {
      SCOPED_TRACE(std::string(c.label) + ", " + phase);
      // logs may be a link by now, left by an earlier case. remove_all deletes the link itself and
      // does not follow it, and the whole tree is then rebuilt for the next phase.
      fs::remove_all(logs);
      fs::remove_all(logs + "-old");
      fs::remove_all(outside);
      // Without this the record of the previous report would still be fresh, and the next one
      // would be refused with a request to wait.
      fs::remove(record_path());
      put(rage + "/game.log", "ERROR game\n");
      put(logs + "/a.log", "WARN a\n");
      put(logs + "/b.log", "ERROR b\n");
      // Everything outside carries the word "secret", so a single search through the unpacked
      // archive shows whether any of it got in.
      for (const char* name : {"/a.log", "/b.log"})
        put(outside + name, "ERROR secret\nWARN secret\n");
      c.before();
      bool swapped = false;
      // The hook may run more than once within a phase, and the exchange lets only the first call
      // make the change. Repeating it would fail: logs, by then a link or a file, cannot be
      // renamed over the existing logs-old folder.
      logs_collected_for_test = [&] {
        if (!std::exchange(swapped, true))
          c.after();
      };
      // logs/a.log holds the one WARN line and each other kept file holds one ERROR line. For
      // game.log and logs/a.log that makes 1 warning and 2 - 1 = 1 error; for game.log alone, 0
      // and 1.
      const uint32_t warnings = std::count(c.kept.begin(), c.kept.end(), "logs/a.log");
      if (phase == "summary") {
        LogsSummary s = logs_summary_build();
        std::vector<std::string> ids;
        for (const auto& f : s.files)
          ids.push_back(f.id);
        // The summary's own order is not under test here, so the ids are sorted to line up with
        // kept.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.kept);
        EXPECT_EQ(s.errors, c.kept.size() - warnings);
        EXPECT_EQ(s.warnings, warnings);
      } else {
        std::string zip = out + "/" + phase + ".zip";
        if (phase == "export") {
          auto saved = export_logs_task(zip);
          ASSERT_TRUE(saved) << saved.error();
        } else {
          ASSERT_EQ(invoke(app, "logs_report"), std::make_pair(true, std::string("null")));
          auto ups = collector.uploads();
          ASSERT_FALSE(ups.empty());
          ASSERT_EQ(ups.back().parts.size(), 4u);
          // The parts come in a fixed order: version, errors, warnings, file. The counts are sent
          // as decimal text.
          EXPECT_EQ(ups.back().parts[1].data, std::to_string(c.kept.size() - warnings));
          EXPECT_EQ(ups.back().parts[2].data, std::to_string(warnings));
          put(zip, ups.back().parts[3].data);
        }
        EXPECT_EQ(names(zip), c.kept);
        // Without entry names -p unpacks everything into one stream, so the search covers every
        // entry at once.
        std::string all = fake::run({"/usr/bin/unzip", "-p", zip}).out;
        EXPECT_EQ(all.find("secret"), std::string::npos) << all;
      }
      // The hook refers to swapped and c of this turn, so it must not outlive them.
      logs_collected_for_test = nullptr;
    }
  }
}

// A log another program goes on writing while it is read: every read takes
// what the file had when it was opened, not what it has grown to since.
TEST_F(LogsArchiveTest, EveryReadTakesWhatTheLogHadWhenOpened) {
  const std::string log = rage + "/logs/grow.log";
  std::string had;
  for (int i = 0; i < 10; ++i)
    had += "[ERROR] written\n";
  // 3 MiB more at each open: past the viewer's 2 MiB, so a read that goes on
  // to the end shows it in every answer.
  std::string more;
  // One "[WARN] later" line is 13 bytes with its line break, so 3145728 / 13 gives 241979 lines,
  // one byte short of 3 MiB.
  const size_t more_lines = (3u << 20) / 13;
  for (size_t i = 0; i < more_lines; ++i)
    more += "[WARN] later\n";
  // Appending grows the same file rather than replacing it, so it still passes as the one
  // collected and only the amount read is put to the test.
  log_opened_for_test = [&](const std::string& folder, std::string_view rel) {
    if (rel == "logs/grow.log")
      std::ofstream(folder + "/" + std::string(rel), std::ios::binary | std::ios::app) << more;
  };
  // Clears the hook on every way out, an early return from a failed ASSERT included. It is
  // declared after more, so it is destroyed first and the hook never refers to a string that is
  // gone.
  struct Unhook {
    ~Unhook() { log_opened_for_test = nullptr; }
  } unhook;
  LogCollector collector;
  ASSERT_TRUE(collector.running());
  point_at(collector.root());
  fake::FakeApp app;
  for (const char* phase : {"summary", "view", "export", "report"}) {
    SCOPED_TRACE(phase);
    // Truncates the log to its ten lines again, undoing what the hook appended in the phase
    // before.
    put(log, had);
    fs::remove(record_path());
    const std::string zip = out + "/" + phase + ".zip";
    if (phase == std::string("summary")) {
      LogsSummary s = logs_summary_build();
      ASSERT_EQ(s.files.size(), 1u);
      // had is ten lines of 16 bytes, so the size must be 160, although the file on disk is
      // already over 3 MB when this is checked.
      EXPECT_EQ(s.files[0].size, had.size());
      EXPECT_EQ(s.errors, 10u);
      EXPECT_EQ(s.warnings, 0u);
    } else if (phase == std::string("view")) {
      auto v = read_log_task("logs/grow.log");
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->lines.size(), 10u);
      // The viewer would have to cut a file that exceeds its 2 MiB, so false here is a further
      // sign that the growth was not read.
      EXPECT_FALSE(v->truncated);
      EXPECT_EQ(v->errors, 10u);
      EXPECT_EQ(v->warnings, 0u);
    } else if (phase == std::string("export")) {
      auto saved = export_logs_task(zip);
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip, "logs/grow.log"}).out, had);
    } else {
      ASSERT_EQ(invoke(app, "logs_report"), std::make_pair(true, std::string("null")));
      auto ups = collector.uploads();
      ASSERT_FALSE(ups.empty());
      ASSERT_EQ(ups.back().parts.size(), 4u);
      put(zip, ups.back().parts[3].data);
      EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip, "logs/grow.log"}).out, had);
      // The counts open it a second time: what it had by then, once grown.
      EXPECT_EQ(ups.back().parts[1].data, "10");
      // The archive's open came first and was followed by one growth, so the count sees the ten
      // errors together with all 241979 later warnings.
      EXPECT_EQ(ups.back().parts[2].data, std::to_string(more_lines));
    }
    // Shows that the hook did fire in this phase: the file now holds at least had and one full
    // copy of more. Without that the checks above would pass for no reason.
    EXPECT_GT(fs::file_size(log), had.size() + more.size() - 1);
  }
}

// Names that cannot be written as they are (bytes that are not UTF-8, a
// "\" inside a name, which reads as a separator) still name one file each:
// in the summary, in the viewer and in the archive.
TEST_F(LogsArchiveTest, EveryLogHasANameOfItsOwn) {
  // Bytes that are not UTF-8 become % and two hexadecimal digits, and "\" becomes %5C. A real
  // "%FF" in a name turns into "%25FF", so it cannot collide with an escaped byte, while the % in
  // "100%.log" is followed by no digits and stays as it is.
  const std::pair<std::string, std::string> files[] = {
      {"logs/a\xff.log", "logs/a%FF.log"},  {"logs/a\xfe.log", "logs/a%FE.log"},
      {"logs\\x.log", "logs%5Cx.log"},      {"logs/x.log", "logs/x.log"},
      {"logs/b%FF.log", "logs/b%25FF.log"}, {"logs/100%.log", "logs/100%.log"},
      {"logs/ж\xd0.log", "logs/ж%D0.log"},
  };
  // Each file's text names its own id, so a mix-up of two files shows as a wrong text and not just
  // as a wrong count.
  std::map<std::string, std::string> want; // id -> the file's text
  for (const auto& [rel, id] : files) {
    put(rage + "/" + rel, "text of " + id + "\n");
    want[id] = "text of " + id + "\n";
  }
  LogsSummary s = logs_summary_build();
  std::map<std::string, std::string> listed;
  for (const auto& f : s.files) {
    // The id from the summary goes straight back into the viewer, which must find the same file
    // from the escaped form.
    auto v = read_log_task(f.id);
    ASSERT_TRUE(v) << f.id << ": " << v.error();
    ASSERT_EQ(v->lines.size(), 1u) << f.id;
    listed[f.id] = std::string(v->lines[0].text) + "\n";
  }
  // Two files that shared an id would fall into one map entry, so equality also proves that the
  // ids are distinct.
  EXPECT_EQ(listed, want);

  const std::string zip = out + "/names.zip";
  auto saved = export_logs_task(zip);
  ASSERT_TRUE(saved) << saved.error();
  auto names = fake::run({"/usr/bin/unzip", "-Z1", zip});
  ASSERT_EQ(names.code, 0) << names.out;
  std::map<std::string, std::string> packed;
  std::istringstream lines(names.out);
  // Each entry is unpacked by the name unzip itself listed. The names contain no wildcard
  // characters, so each one selects a single entry.
  for (std::string name; std::getline(lines, name);)
    packed[name] = fake::run({"/usr/bin/unzip", "-p", zip, name}).out;
  EXPECT_EQ(packed, want);
}

// What is mounted inside the client folder is not the client's: a file
// system of its own, a folder bound in from elsewhere, a file bound over a
// log. Mounting needs a mount namespace of the test's own (root, as in CI).
TEST_F(LogsArchiveTest, WhatIsMountedInsideIsLeftOut) {
  // Needs privileges, hence the skip. On success the process stays in its new namespace for the
  // rest of the run.
  if (::unshare(CLONE_NEWNS) != 0)
    GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  // A new namespace can still share mount events with the one it was copied from. Making the whole
  // tree private keeps the mounts below from showing up outside.
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
      << std::strerror(errno);
  const std::string logs = rage + "/logs";
  const std::string outside = folders.root + "/outside";
  put(logs + "/main.log", "ERROR main\n");
  put(outside + "/x.log", "ERROR secret\n");
  // This text will be hidden by the file bound over it, so neither "own" nor "secret" may appear
  // in the results.
  put(logs + "/file.log", "ERROR own\n");
  fs::create_directories(logs + "/tmp");
  fs::create_directories(logs + "/bound");
  // Takes the mounts away in reverse order, before the fixture removes its temporary folder.
  // MNT_DETACH lets go of a mount even when something still has it open.
  struct Mounted {
    std::vector<std::string> at;
    ~Mounted() {
      for (auto it = at.rbegin(); it != at.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    }
  } mounted;
  auto mount_at = [&](const char* source, const std::string& target, const char* type,
                      unsigned long flags) {
    if (::mount(source, target.c_str(), type, flags, nullptr) != 0)
      return false;
    // Only a mount that succeeded is remembered, so the destructor undoes just what was really
    // done.
    mounted.at.push_back(target);
    return true;
  };
  // The first mount decides whether the test can run at all. Once it has worked, a failure of the
  // later ones counts as a test failure and is asserted.
  if (!mount_at("tmpfs", logs + "/tmp", "tmpfs", 0))
    GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
  // Written after the mount, so the file lives in the tmpfs and not in the folder beneath it.
  put(logs + "/tmp/t.log", "ERROR secret\n");
  ASSERT_TRUE(mount_at(outside.c_str(), logs + "/bound", nullptr, MS_BIND));
  ASSERT_TRUE(mount_at((outside + "/x.log").c_str(), logs + "/file.log", nullptr, MS_BIND));

  LogsSummary s = logs_summary_build();
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].id, "logs/main.log");
  EXPECT_EQ(s.errors, 1u);
  // These ids are not in the summary, yet a caller could still ask for them by name, so the viewer
  // has to apply the same boundary itself.
  for (const char* id : {"logs/tmp/t.log", "logs/bound/x.log", "logs/file.log"}) {
    auto v = read_log_task(id);
    ASSERT_FALSE(v) << id;
    EXPECT_EQ(v.error(), "Файл вне папки RAGE MP") << id;
  }
  const std::string zip = out + "/mounts.zip";
  auto saved = export_logs_task(zip);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-Z1", zip}).out, "logs/main.log\n");
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip}).out, "ERROR main\n");
}

TEST(LogsExport, ZipExtensionIsForced) {
  // The last extension is replaced unless it already is zip in any letter case. Only dots in the
  // final component count, after either "/" or "\", and a leading dot starts a name rather than an
  // extension, so ".zip" becomes ".zip.zip". A trailing dot is an empty extension and is replaced
  // too.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/d/logs.txt", "/d/logs.zip"},
      {"/d/logs", "/d/logs.zip"},
      {"/d/Logs.ZIP", "/d/Logs.ZIP"},
      {"/d.x/logs", "/d.x/logs.zip"},
      {"/d/.zip", "/d/.zip.zip"},
      {"/d/a.tar.gz", "/d/a.tar.zip"},
      {"C:\\x.y\\logs", "C:\\x.y\\logs.zip"},
      {"logs.", "logs.zip"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_zip_extension(c.in), c.out) << c.in;
}

TEST(LogsExport, StampIsZeroPadded) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so month 5 is June and must be printed as 06.
  t.tm_year = 2024 - 1900, t.tm_mon = 5, t.tm_mday = 10, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
  EXPECT_EQ(format_stamp(t), "2024-06-10_09-05-03");
  EXPECT_TRUE(std::regex_match(local_stamp(), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));
}

TEST_F(LogsArchiveTest, ExportThroughTheSaveDialog) {
  put(rage + "/logs/main.log", "[ERROR] one\n");
  put(rage + "/game.log", "game\n");
  DialogApp app;

  // Cancelled: null and no file.
  EXPECT_EQ(invoke(app, "logs_export"), std::make_pair(true, std::string("null")));
  ASSERT_EQ(app.recording.seen.size(), 1u);
  // Refers into seen, whose elements may move when the next dialog is recorded, so it is read only
  // before the next invoke.
  const auto& opts = app.recording.seen[0];
  EXPECT_EQ(opts.title, "Сохранить архив логов");
  EXPECT_TRUE(std::regex_match(opts.default_name,
                               std::regex(R"(logs-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)")));
  ASSERT_EQ(opts.filters.size(), 1u);
  EXPECT_EQ(opts.filters[0].name, "ZIP-архив");
  EXPECT_EQ(opts.filters[0].extensions, std::vector<std::string>{"zip"});
  EXPECT_TRUE(fs::is_empty(out));

  // A new sub-folder and a .txt name: saved as .zip, answered so.
  app.recording.answer = out + "/sub/logs.txt";
  // The answer must name the file really written: the missing folder sub was created and the typed
  // .txt was turned into .zip.
  EXPECT_EQ(invoke(app, "logs_export"), std::make_pair(true, json(out + "/sub/logs.zip").dump()));
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-t", out + "/sub/logs.zip"}).code, 0);

  // An existing file is replaced, and nothing else is left beside it.
  put(out + "/old.zip", "old content");
  app.recording.answer = out + "/old.zip";
  EXPECT_EQ(invoke(app, "logs_export").first, true);
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-t", out + "/old.zip"}).code, 0);
  std::vector<std::string> left;
  // Directory iteration has no defined order, hence the sort. A temporary file left by the export
  // would show up as an extra name.
  for (const auto& e : fs::directory_iterator(out))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"old.zip", "sub"}));
}

// While it lives, no file of this process may grow past `bytes`: a write
// beyond fails with EFBIG (SIGXFSZ ignored), the way a full disk fails it.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    set_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // code under test can report.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again in the destructor.
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    set_ = set_ && ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  // The limit goes back up before the old handler does, so there is no moment in which a long
  // write could meet the default action of the signal.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // False when the limits could not be read or lowered. A test has to check it, since it would
  // otherwise run without any limit.
  bool set() const { return set_; }

private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool set_ = false;
};

// A folder of more logs than the process may hold descriptors: each is
// still checked and packed, and one swapped after its check is never read
// but left out, the others packed whole.
TEST_F(LogsArchiveTest, MoreLogsThanDescriptorsArePackedWhole) {
  const size_t n = 600;
  // Starting at 1000 keeps every number at four digits, so path order equals number order and
  // f1599.log, holding "ERROR 599", is the last file.
  for (size_t i = 0; i < n; ++i)
    put(rage + "/f" + std::to_string(1000 + i) + ".log", "ERROR " + std::to_string(i) + "\n");
  auto paths = collect_client_logs(rage);
  ASSERT_EQ(paths.size(), n);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Puts the limit back when an ASSERT returns early, so the tests that run afterwards in this
  // process are not held to 512.
  struct Restore {
    rlimit r;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};
  rlimit lower = saved;
  lower.rlim_cur = 512; // fewer than the logs, more than the test's own
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
  MemorySink whole;
  Status s = write_log_archive(paths, whole);
  ASSERT_TRUE(s) << s.error();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  const std::string zip = out + "/many.zip";
  fake::write_file(zip, whole.bytes);
  auto listed = fake::run({"/usr/bin/unzip", "-Z1", zip});
  ASSERT_EQ(listed.code, 0) << listed.out;
  // The listing has one line per entry, so the number of line breaks is the number of packed
  // files.
  EXPECT_EQ(static_cast<size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')), n);
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip, "f1599.log"}).out, "ERROR 599\n");

  // Swapped or deleted once the archive is under way, after its check and
  // before its turn: left out, as one swapped before its check is, rather
  // than read or failed on.
  struct SwapAtFirstWrite : MemorySink {
    std::function<void()> swap;
    Status write_at(uint64_t offset, const void* data, size_t n) override {
      // The exchange empties swap before the call, so the change happens once, ahead of the first
      // byte that reaches the sink.
      if (auto f = std::exchange(swap, nullptr))
        f();
      return MemorySink::write_at(offset, data, n);
    }
  } swapped;
  const std::string last = rage + "/f1599.log";
  // f1599.log becomes a different file through a rename and f1590.log disappears. Both sort near
  // the end, so neither has had its turn when the first write arrives.
  swapped.swap = [&] {
    put(last + ".new", "ERROR elsewhere\n");
    fs::rename(last + ".new", last);
    fs::remove(rage + "/f1590.log");
  };
  ::setrlimit(RLIMIT_NOFILE, &lower);
  std::vector<LogPath> packed;
  s = write_log_archive(paths, swapped, &packed);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(s) << s.error();
  // Two of the 600 are left out, and packed must report the 598 that went in.
  EXPECT_EQ(packed.size(), n - 2);
  EXPECT_TRUE(std::none_of(packed.begin(), packed.end(), [](const LogPath& p) {
    return p.rel == "f1599.log" || p.rel == "f1590.log";
  }));
  fake::write_file(zip, swapped.bytes);
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-tq", zip}).code, 0);
  listed = fake::run({"/usr/bin/unzip", "-Z1", zip});
  ASSERT_EQ(listed.code, 0) << listed.out;
  EXPECT_EQ(static_cast<size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')), n - 2);
  EXPECT_EQ(listed.out.find("f1599.log"), std::string::npos);
  EXPECT_EQ(listed.out.find("f1590.log"), std::string::npos);
  // The direct neighbour of the replaced file must still be whole, which shows that leaving one
  // out does not damage the entry before it.
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip, "f1598.log"}).out, "ERROR 598\n");
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip}).out.find("elsewhere"), std::string::npos);
}

// Many files replaced under an archive past the descriptors it holds, each
// after its check and before its turn: all are left out, in one pass that
// writes the archive once rather than again for each.
TEST_F(LogsArchiveTest, FilesReplacedUnderALargeArchiveCostOnePass) {
  const size_t n = 600;
  for (size_t i = 0; i < n; ++i)
    put(rage + "/f" + std::to_string(1000 + i) + ".log", "ERROR " + std::to_string(i) + "\n");
  auto paths = collect_client_logs(rage);
  ASSERT_EQ(paths.size(), n);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit r;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};
  rlimit lower = saved;
  lower.rlim_cur = 512;
  struct Counting : MemorySink {
    std::function<void()> swap;
    // Adds up every byte passed in, including those that overwrite earlier ones, whereas
    // sink.bytes holds only the final archive. The ratio of the two shows how often the archive
    // was written: starting again for each replaced file would push this far past twice the size.
    uint64_t written = 0;
    Status write_at(uint64_t offset, const void* data, size_t n) override {
      if (auto f = std::exchange(swap, nullptr))
        f();
      written += n;
      return MemorySink::write_at(offset, data, n);
    }
  } sink;
  // Every second file past the first 300, the last one among them.
  std::set<std::string> replaced;
  // Takes i = 301, 303 and so on up to 599, which is 150 files from f1301.log to f1599.log and
  // leaves 450 to be packed.
  for (size_t i = 301; i < n; i += 2)
    replaced.insert("f" + std::to_string(1000 + i) + ".log");
  // Runs at the first write, when all files have been collected but none of those past the first
  // 300 has been packed.
  sink.swap = [&] {
    for (const auto& name : replaced) {
      put(rage + "/" + name + ".new", "ERROR elsewhere\n");
      fs::rename(rage + "/" + name + ".new", rage + "/" + name);
    }
  };
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
  std::vector<LogPath> packed;
  Status s = write_log_archive(paths, sink, &packed);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(packed.size(), n - replaced.size());
  // Once over the archive, with the headers written again after their data.
  EXPECT_LT(sink.written, 2 * sink.bytes.size());

  const std::string zip = out + "/replaced.zip";
  fake::write_file(zip, sink.bytes);
  auto tested = fake::run({"/usr/bin/unzip", "-tq", zip});
  EXPECT_EQ(tested.code, 0) << tested.out;
  auto listed = fake::run({"/usr/bin/unzip", "-Z1", zip});
  ASSERT_EQ(listed.code, 0) << listed.out;
  std::istringstream lines(listed.out);
  size_t names = 0;
  for (std::string name; std::getline(lines, name); ++names)
    EXPECT_EQ(replaced.count(name), 0u) << name;
  EXPECT_EQ(names, n - replaced.size());
  // f1598.log lies between two replaced files, and f1300.log comes right before the first of them,
  // so both edges of the gaps are checked.
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip, "f1598.log"}).out, "ERROR 598\n");
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip, "f1300.log"}).out, "ERROR 300\n");
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-p", zip}).out.find("elsewhere"), std::string::npos);
}

TEST_F(LogsArchiveTest, FailedExportLeavesTheFileItWouldReplace) {
  put(rage + "/game.log", random_bytes(100000, 2)); // incompressible: written in many pieces
  put(rage + "/logs/main.log", "x\n");
  // Used twice: its size sets the last limit, and its bytes are what the final, unlimited export
  // must produce exactly. That comparison works because the entries carry a fixed date instead of
  // the current one.
  MemorySink whole;
  ASSERT_TRUE(write_log_archive(collect_client_logs(rage), whole));
  const std::string old = out + "/old.zip", kept = "the player's earlier archive";
  const std::string too_large = "File too large (os error 27)";
  DialogApp app;
  app.recording.answer = old;

  // The same three stages as with the failing sink, only now the error comes from the kernel
  // through a real file and the whole export command.
  struct Case {
    rlim_t limit;
    std::string error;
  } cases[] = {
      {10, "Не удалось записать архив: " + too_large},
      {5000, "Не удалось прочитать game.log: " + too_large},
      {whole.size() - 10, "Не удалось сохранить архив: " + too_large},
  };
  for (const auto& c : cases) {
    put(old, kept);
    // The inode is taken after put and before the export, to be compared once the export has
    // failed.
    struct stat before {};
    ASSERT_EQ(::stat(old.c_str(), &before), 0);
    std::pair<bool, std::string> got;
    {
      // The limit covers only the command. It is lifted at the end of the block, before the test
      // writes files of its own again.
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.set());
      got = invoke(app, "logs_export");
    }
    EXPECT_EQ(rejection(got), c.error) << c.limit;
    EXPECT_EQ(fake::read_file(old), kept) << c.limit;
    struct stat after {};
    ASSERT_EQ(::stat(old.c_str(), &after), 0);
    // Equal contents alone would not rule out that the old archive was moved away and written
    // anew; the same inode does.
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced by another file, limit " << c.limit;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"old.zip"})
        << "temporary file left, limit " << c.limit;
  }

  // Without the limit the same export does replace it.
  EXPECT_EQ(invoke(app, "logs_export"), std::make_pair(true, json(old).dump()));
  EXPECT_EQ(fake::read_file(old), whole.bytes);
}

TEST_F(LogsArchiveTest, NothingToPackIsRefused) {
  // The client folder exists but holds only ragemp_v.exe, which is no log. After remove_all the
  // folder itself is missing, and that has its own text.
  EXPECT_EQ(export_logs_task(out + "/x.zip").error(), "Логи ещё не появились");
  EXPECT_EQ(pack_logs_task().error(), "Логи ещё не появились");
  fs::remove_all(rage);
  EXPECT_EQ(export_logs_task(out + "/x.zip").error(), "Папка RAGE MP не указана");
  EXPECT_EQ(pack_logs_task().error(), "Папка RAGE MP не указана");
  EXPECT_TRUE(fs::is_empty(out));
}

// ---- Report ---------------------------------------------------------------

TEST(LogsReport, PauseAfterTheLastUpload) {
  // The pause lasts 300 seconds and the rest is rounded up to whole minutes: at 1200 there are 100
  // seconds left, so 2 minutes; at 1299 one second left still says 1; at 1300 it is over. A time
  // in the future gives the full 5 minutes, and a record without a non-negative whole number in
  // "at" gives no pause.
  struct Case {
    std::optional<std::string> record;
    uint64_t now;
    std::optional<std::string> pause;
  } cases[] = {
      {R"({"at":1000})", 1000, "Подождите ещё 5 мин"},
      {R"({"at":1000})", 1200, "Подождите ещё 2 мин"},
      {R"({"at":1000})", 1240, "Подождите ещё 1 мин"},
      {R"({"at":1000})", 1299, "Подождите ещё 1 мин"},
      {R"({"at":1000})", 1300, std::nullopt},
      {R"({"at":5000})", 1000, "Подождите ещё 5 мин"}, // in the future
      {R"({"at":"x"})", 1000, std::nullopt},
      {R"({"at":-5})", 1000, std::nullopt},
      {R"({"at":999.5})", 1000, std::nullopt},
      {R"({"other":1000})", 1000, std::nullopt},
      {"[1000]", 1000, std::nullopt},
      {"not json", 1000, std::nullopt},
      {std::nullopt, 1000, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(report_pause_text(c.record, c.now), c.pause)
        << c.record.value_or("(none)") << " at " << c.now;
}

TEST(LogsReport, SizeLimitIsInclusive) {
  // 8388608 is 8 * 1024 * 1024; exactly that size is still allowed.
  EXPECT_TRUE(report_size_allowed(8388608));
  EXPECT_FALSE(report_size_allowed(8388609));
}

TEST_F(LogsArchiveTest, ReportUploadsOnceThenPauses) {
  LogCollector collector;
  ASSERT_TRUE(collector.running());
  point_at(collector.root());
  // 250 files in the folder itself: the 200 newest archived, the totals theirs.
  for (int i = 0; i < 250; ++i) {
    std::string p = rage + "/r" + std::to_string(i) + ".log";
    // The 50 oldest files hold neither word. The 200 newest have one ERROR and two WARN lines
    // each, so the totals must be 200 and 400.
    put(p, i < 50 ? "plain\n" : "ERROR e\nWARN w\nWARN w\n");
    // Modification times rise with i, which makes r249.log the newest and r50.log the oldest that
    // still belongs to the 200. Without set times, files written within the same instant would
    // have no clear order.
    struct timespec t[2] = {{10000 + i, 0}, {10000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  }
  fake::FakeApp app;
  EXPECT_EQ(invoke(app, "logs_report"), std::make_pair(true, std::string("null")));

  auto ups = collector.uploads();
  ASSERT_EQ(ups.size(), 1u);
  const auto& up = ups[0];
  EXPECT_EQ(up.path, "/tiskel/api/launcher/logs");
  EXPECT_EQ(up.content_type.rfind("multipart/form-data; boundary=", 0), 0u) << up.content_type;
  EXPECT_TRUE(up.content_length.has_value());
  // nullopt means that the header was not sent at all, which is stricter than an empty value.
  EXPECT_EQ(up.user_agent, std::nullopt);
  EXPECT_EQ(up.expect, std::nullopt);
  ASSERT_EQ(up.parts.size(), 4u);
  std::vector<std::string> names;
  for (const auto& p : up.parts)
    names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"version", "errors", "warnings", "file"}));
  EXPECT_EQ(up.parts[0].data, "1.2.7");
  EXPECT_EQ(up.parts[1].data, "200");
  EXPECT_EQ(up.parts[2].data, "400");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(up.parts[i].filename, "");
    EXPECT_EQ(up.parts[i].content_type, "");
  }
  const auto& file = up.parts[3];
  EXPECT_TRUE(
      std::regex_match(file.filename, std::regex(R"(logs-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)")));
  EXPECT_EQ(file.content_type, "");
  // The end record of a zip without a comment is its last 22 bytes, with the entry count at offset
  // 10. The size check keeps the subtraction from wrapping around.
  ASSERT_GE(file.data.size(), 22u);
  EXPECT_EQ(le16(file.data, file.data.size() - 22 + 10), 200); // entries in the end record
  auto names_sent = local_headers(file.data);
  EXPECT_EQ(names_sent.size(), 200u);
  // r49.log and r50.log sit on either side of the cut, so together they catch a selection that is
  // off by one.
  EXPECT_TRUE(std::none_of(names_sent.begin(), names_sent.end(),
                           [](const auto& h) { return h.first == "r49.log"; }));
  EXPECT_TRUE(std::any_of(names_sent.begin(), names_sent.end(),
                          [](const auto& h) { return h.first == "r50.log"; }));

  auto record = json::parse(fake::read_file(record_path()));
  EXPECT_EQ(record.size(), 1u);
  EXPECT_TRUE(record["at"].is_number_unsigned());

  // Hardly any time has passed since the upload, so the remainder rounds up to the full 5 minutes,
  // and the upload count shows that nothing was sent.
  EXPECT_EQ(rejection(invoke(app, "logs_report")), "Подождите ещё 5 мин");
  EXPECT_EQ(collector.uploads().size(), 1u);
}

// 250 logs, directly in the client folder or below "logs": the export packs
// every one, in path order.
TEST_F(LogsArchiveTest, ExportPacksEveryLogCollected) {
  for (const char* below : {"logs/", ""}) {
    SCOPED_TRACE(*below ? below : "the folder itself");
    // The second round puts its files directly in the client folder, and the 250 of the first
    // round would otherwise be collected along with them.
    fs::remove_all(rage + "/logs");
    std::vector<std::string> want;
    for (int i = 0; i < 250; ++i) {
      char name[32];
      // Three digits with leading zeros make path order equal to loop order, so want is already
      // sorted as the archive must be.
      std::snprintf(name, sizeof name, "r%03d.log", i);
      const std::string rel = std::string(below) + name;
      put(rage + "/" + rel, "WARN w\n");
      struct timespec t[2] = {{10000 + i, 0}, {10000 + i, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (rage + "/" + rel).c_str(), t, 0), 0);
      want.push_back(rel);
    }
    const std::string zip = out + "/every.zip";
    auto saved = export_logs_task(zip);
    ASSERT_TRUE(saved) << saved.error();
    const std::string bytes = fake::read_file(zip);
    std::vector<std::string> names;
    for (const auto& [name, flags] : local_headers(bytes))
      names.push_back(name);
    EXPECT_EQ(names, want);
    ASSERT_GE(bytes.size(), 22u);
    EXPECT_EQ(le16(bytes, bytes.size() - 22 + 10), 250); // entries in the end record
    EXPECT_EQ(fake::run({"/usr/bin/unzip", "-tq", zip}).code, 0);
  }
}

// A folder past the summary's count, with more logs than one upload may
// carry: the report takes the 200 newest of all the walk found, the files the
// summary lists, with the totals of those; the export takes all of them.
// Both archives are in path order.
TEST_F(LogsArchiveTest, ReportTakesTheLogsTheSummaryListsExportTakesAll) {
  LogCollector collector;
  ASSERT_TRUE(collector.running());
  point_at(collector.root());
  const int n = 600;
  // order[i] is the age rank of file i, 0 for the oldest and 599 for the newest.
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i)
    order[i] = i;
  std::mt19937 gen(5);
  std::shuffle(order.begin(), order.end(), gen); // the newest are not the last by path
  std::string pool;                              // hexadecimal lines, each file a slice of them
  // Each line is 7 + 64 + 1 = 72 bytes, and lines are added until the pool reaches 1 MiB. They
  // contain neither ERROR nor WARN, so only the first line of a file counts in the totals.
  while (pool.size() < (1u << 20)) {
    std::string line = "[INFO] ";
    for (int k = 0; k < 64; ++k)
      line += "0123456789abcdef"[gen() & 15];
    pool += line + "\n";
  }
  const char* folders_walked[] = {"logs/", "logs/old/", "clientdata/"};
  std::set<std::string> newest, every;
  uint32_t errors = 0, warnings = 0;
  // Files rotate through the three folders, so neither the newest files nor the odd and even ones
  // all sit in one place.
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "r%03d.log", i);
    const std::string rel = std::string(folders_walked[i % 3]) + name;
    // 55 KB of hexadecimal text: deflate halves it, so the 600 are far past
    // the upload's limit and the 200 newest well below it.
    std::string data = i % 2 ? "ERROR at start\n" : "WARN at start\n";
    // The start is drawn below pool.size() - 55000, so a full 55000 bytes can always be taken.
    // Halved by deflate, 600 files come to about 16.5 MB and 200 to about 5.5 MB, on either side
    // of the 8388608 allowed.
    data += pool.substr(gen() % (pool.size() - 55000), 55000);
    put(rage + "/" + rel, data);
    struct timespec t[2] = {{100000 + order[i], 0}, {100000 + order[i], 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (rage + "/" + rel).c_str(), t, 0), 0);
    every.insert(rel);
    // Ranks 400 to 599 are the 200 newest. Their first lines alone make up the expected totals.
    if (order[i] >= n - 200) {
      newest.insert(rel);
      (i % 2 ? errors : warnings) += 1;
    }
  }
  // A set iterates in byte order of its strings, which is the path order the archive must have.
  const std::vector<std::string> expected(newest.begin(), newest.end());

  LogsSummary summary = logs_summary_build();
  std::set<std::string> listed;
  for (const auto& f : summary.files)
    listed.insert(f.id);
  EXPECT_EQ(listed, newest);

  auto names_in = [](const std::string& zip) {
    std::vector<std::string> out;
    for (const auto& [name, flags] : local_headers(zip))
      out.push_back(name);
    return out;
  };
  auto saved = export_logs_task(out + "/all.zip");
  ASSERT_TRUE(saved) << saved.error();
  const std::string exported = fake::read_file(out + "/all.zip");
  EXPECT_EQ(names_in(exported), std::vector<std::string>(every.begin(), every.end()));
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-tq", out + "/all.zip"}).code, 0);

  fake::FakeApp app;
  ASSERT_EQ(invoke(app, "logs_report"), std::make_pair(true, std::string("null")));
  auto ups = collector.uploads();
  ASSERT_EQ(ups.size(), 1u);
  ASSERT_EQ(ups[0].parts.size(), 4u);
  EXPECT_EQ(ups[0].parts[1].data, std::to_string(errors));
  EXPECT_EQ(ups[0].parts[2].data, std::to_string(warnings));
  const std::string& sent = ups[0].parts[3].data;
  // The size is checked on the bytes the service received, so it is the finished archive that has
  // to fit.
  EXPECT_LE(sent.size(), kReportMaxBytes);
  EXPECT_EQ(names_in(sent), expected);
  put(out + "/sent.zip", sent);
  EXPECT_EQ(fake::run({"/usr/bin/unzip", "-tq", out + "/sent.zip"}).code, 0);
}

TEST_F(LogsArchiveTest, ReportAnswersOfTheService) {
  put(rage + "/game.log", "ERROR x\n");
  std::string unreachable;
  {
    // Destroyed at the end of the block, which leaves an address where nobody listens any more.
    LogCollector gone;
    unreachable = gone.root();
  }
  LogCollector collector;
  ASSERT_TRUE(collector.running());
  struct Case {
    // The modes run through the possible answers with success last. Only an error text that the
    // service sends as a string reaches the player; the other failures are replaced by fixed
    // texts.
    std::optional<LogCollector::Mode> mode; // none: nobody listens
    std::string failure;                    // empty: success
  } cases[] = {
      {LogCollector::Mode::TooOften, fake::kTooOftenText},
      {LogCollector::Mode::Broken, "Не удалось отправить логи"},
      {LogCollector::Mode::NumberError, "Не удалось отправить логи"},
      {std::nullopt, "Нет связи с сервером"},
      {LogCollector::Mode::Ok, ""},
  };
  fake::FakeApp app;
  // An upload at second 1 is long past the pause, so it blocks nothing, and its exact text shows
  // whether the record was rewritten.
  const std::string old_record = R"({"at":1})";
  for (const auto& c : cases) {
    put(record_path(), old_record);
    if (c.mode) {
      collector.set_mode(*c.mode);
      point_at(collector.root());
    } else {
      point_at(unreachable);
    }
    auto a = invoke(app, "logs_report");
    if (c.failure.empty()) {
      EXPECT_EQ(a, std::make_pair(true, std::string("null")));
      EXPECT_NE(fake::read_file(record_path()), old_record);
    } else {
      // Since a failed report leaves the old time in place, the player can try again at once
      // instead of waiting.
      EXPECT_EQ(rejection(a), c.failure);
      EXPECT_EQ(fake::read_file(record_path()), old_record); // a failure leaves it
    }
  }
  // Of the five cases four reach the collector, the refused ones included; the unreachable address
  // adds none.
  EXPECT_EQ(collector.uploads().size(), 4u);
}

#ifdef BRENVO_TESTING
// A service that takes the upload and never answers: at the end of the bound
// (shortened here; the shipped one is asserted below) the report fails with
// "Нет связи с сервером" and the record stays as it was.
TEST_F(LogsArchiveTest, ReportTimesOutOnAServiceThatNeverAnswers) {
  put(rage + "/game.log", "ERROR x\n");
  fake::ServicePeer peer;
  ASSERT_TRUE(peer.running());
  fake::Script silent;
  silent.fault = fake::Script::Fault::NeverAnswer;
  peer.route("POST", "/tiskel/api/launcher/logs", silent);
  // Two seconds keep the test short while still going through the real timeout path.
  set_test_endpoints(json{{"apiRoot", peer.root()}, {"reportTimeoutSeconds", 2}}.dump());
  EXPECT_EQ(report_timeout_seconds(), 2u);
  const std::string old_record = R"({"at":1})";
  put(record_path(), old_record);
  fake::FakeApp app;
  EXPECT_EQ(rejection(invoke(app, "logs_report")), "Нет связи с сервером");
  // Exactly one hit also shows that the report is not sent again after the timeout.
  EXPECT_EQ(peer.hits("/tiskel/api/launcher/logs"), 1u); // it was sent, and went unanswered
  EXPECT_EQ(fake::read_file(record_path()), old_record);
}
#endif

// The shipped bound is 45 s; a test build's override may only shorten it.
TEST_F(LogsArchiveTest, ReportBoundIs45Seconds) {
  EXPECT_EQ(kReportTimeoutSeconds, 45u);
  EXPECT_EQ(report_timeout_seconds(), 45u);
#ifdef BRENVO_TESTING
  // 0, 90, a string and a negative number are all outside what is accepted, and each one leaves
  // the 45 seconds in force.
  for (const char* over : {R"({"reportTimeoutSeconds":0})", R"({"reportTimeoutSeconds":90})",
                           R"({"reportTimeoutSeconds":"1"})", R"({"reportTimeoutSeconds":-1})"}) {
    set_test_endpoints(over);
    EXPECT_EQ(report_timeout_seconds(), 45u) << over;
  }
#endif
}

TEST_F(LogsArchiveTest, ReportOverTheLimitSendsNothing) {
  LogCollector collector;
  ASSERT_TRUE(collector.running());
  point_at(collector.root());
  // 8400000 random bytes exceed the 8388608 allowed by 11392, and compression gains nothing on
  // them, so the finished archive is certain to be too large.
  put(rage + "/logs/big.log", random_bytes(8400000, 7)); // deflate cannot shrink it
  fake::FakeApp app;
  EXPECT_EQ(rejection(invoke(app, "logs_report")),
            "Архив слишком большой — скачайте логи и отправьте вручную");
  EXPECT_TRUE(collector.uploads().empty());
  // No record is written for a report that was never sent, so the refusal does not start a pause.
  EXPECT_FALSE(fs::exists(record_path()));
}

} // namespace
} // namespace brenvo
