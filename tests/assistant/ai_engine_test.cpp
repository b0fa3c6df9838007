// The engine archive: containment of every entry, the unpack that takes the
// engine's name only when whole, the search depth of the server program,
// the digest check, and the model file checks beside it.
#include "core/assistant/ai_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "assistant/engine_zip.h"
#include "core/assistant/ai_download.h"
#include "core/services/release_verify.h"
#include "fakes/fake_app.h"
#include "fakes/temp_folders.h"

namespace brenvo {
namespace {

namespace fs = std::filesystem;
using fake::ZipEntry;

class AiEngineTest : public ::testing::Test {
protected:
  // Members are initialised in declaration order, so the temporary folders must stay above archive
  // and folder, whose paths lie inside them.
  fake::TempFolders folders;
  fake::FakeApp app;
  std::string archive = engine_archive("cpu");
  std::string folder = engine_folder("cpu");

  // The tests write the archive and model files straight into this folder, and opening a file for
  // writing does not create its parent.
  void SetUp() override { fs::create_directories(ai_dir()); }

  // The archive on disk, already complete, with its digest known: no request
  // goes out (the address leads nowhere).
  AiConfig complete_archive(const std::vector<ZipEntry>& entries) {
    fake::write_zip(archive, entries);
    AiConfig c;
    // The archives made here are tiny; a minimum of 1 byte lets them count as complete.
    c.engine_min_size = 1;
    c.engine_cpu_sha256 = *file_sha256(archive);
    return c;
  }
};

TEST_F(AiEngineTest, OnlyEntriesInsideTheFolderAreWrittenAndNeverAsLinks) {
  // Bad entries are skipped without failing the unpack, so three of the nine remain. "a/../../y"
  // goes down one level and up two, ending outside; 0120777 is the Unix mode of a symbolic link;
  // backslashes count as separators, so "a\b\win.txt" lands in a/b.
  const std::vector<ZipEntry> entries = {
      {"../x", "out"},          {"a/../../y", "out"},       {"/abs", "out"},
      {"C:/drive", "out"},      {"..\\back", "out"},        {"link", "/etc", 0120777},
      {"a\\b\\win.txt", "in"},  {"tools/run.sh", "in", 0100755},
      {"deep/LLAMA-SERVER.EXE", "server", 0100644},
  };
  fake::write_zip(archive, entries);
  Status s = unpack_engine(archive, folder);
  ASSERT_TRUE(s) << s.error();
  std::vector<std::string> written;
  // The walk starts at the temporary root, not the engine folder, so a file that climbed out
  // beside the folder would show up in the list too.
  for (const auto& e : fs::recursive_directory_iterator(folders.root)) {
    EXPECT_FALSE(e.is_symlink()) << e.path();
    if (e.is_regular_file() && e.path() != archive)
      written.push_back(fs::relative(e.path(), folder).string());
  }
  // Directory iteration has no set order.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a/b/win.txt", "deep/LLAMA-SERVER.EXE", "tools/run.sh"}));
  auto mode = [&](const char* rel) { return fs::status(folder + "/" + rel).permissions(); };
  EXPECT_NE(mode("tools/run.sh") & fs::perms::owner_exec, fs::perms::none);
  // This entry is packed as 0644, yet the server program must come out executable, and its name is
  // matched whatever its case.
  EXPECT_NE(mode("deep/LLAMA-SERVER.EXE") & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(mode("a/b/win.txt") & fs::perms::owner_exec, fs::perms::none);
}

// A failed unpack leaves no engine folder behind, so the next start unpacks
// again instead of running half an engine.
TEST_F(AiEngineTest, ABrokenUnpackLeavesNoEngineAndIsRedone) {
  // A long run of one letter, stored uncompressed, can be found again in the raw bytes of the zip.
  const std::string data(4096, 'A');
  auto c = complete_archive({{"bin/llama-server.exe", "server", 0100755},
                             {"bin/ggml.dll", data, 0100644, true}});
  // One byte of the stored entry changed: its CRC no longer holds.
  std::string bytes;
  {
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  bytes[bytes.find(data) + 100] = 'B';
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  // The digest is taken again after the damage. With the old one the digest check would refuse the
  // archive first, and the unpack would never be reached.
  c.engine_cpu_sha256 = *file_sha256(archive);

  auto got = ai_engine_fetch(app, c, "cpu", "http://127.0.0.1:9/none.zip");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Не удалось распаковать движок: ")) << got.error();
  EXPECT_FALSE(find_server_exe(folder, 4));
  // The intact server comes before the broken entry in the archive, so even files that unpacked
  // well must not remain.
  EXPECT_FALSE(fs::exists(folder));

  c = complete_archive({{"bin/llama-server.exe", "server", 0100755}, {"bin/ggml.dll", data}});
  got = ai_engine_fetch(app, c, "cpu", "http://127.0.0.1:9/none.zip");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, folder + "/bin/llama-server.exe");
  EXPECT_TRUE(fs::exists(archive)); // kept
}

TEST_F(AiEngineTest, TheServerProgramIsFoundUpToThreeLevelsDown) {
  // a/b/c is three folders below the engine folder and is still searched; the second half goes one
  // deeper, to a/b/c/d, and must fail.
  auto c = complete_archive({{"a/b/c/llama-server.exe", "server"}});
  auto got = ai_engine_fetch(app, c, "cpu", "http://127.0.0.1:9/none.zip");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, folder + "/a/b/c/llama-server.exe");
  EXPECT_EQ(access(got->c_str(), X_OK), 0);
  std::vector<std::string> notes;
  for (const auto& [event, payload] : app.events_copy())
    notes.push_back(payload.dump());
  // The full list of notes: with the archive already complete, no download progress comes between
  // the two.
  EXPECT_EQ(notes, (std::vector<std::string>{R"({"note":"Скачиваю движок модели…","pct":4.0})",
                                             R"({"note":"Распаковываю движок…","pct":24.0})"}));

  // Otherwise the server from the first half could still be found, three levels down.
  fs::remove_all(folder);
  c = complete_archive({{"a/b/c/d/llama-server.exe", "server"}});
  got = ai_engine_fetch(app, c, "cpu", "http://127.0.0.1:9/none.zip");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "В архиве нет llama-server.exe");
}

TEST_F(AiEngineTest, AnArchiveWithAnotherDigestIsDeletedAndNothingUnpacked) {
  auto c = complete_archive({{"llama-server.exe", "server"}});
  // It has the length of a real digest but is not this file's, so the refusal comes from the
  // comparison.
  c.engine_cpu_sha256 = std::string(64, 'e');
  auto got = ai_engine_fetch(app, c, "cpu", "http://127.0.0.1:9/none.zip");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Повреждён архив движка: ")) << got.error();
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(find_server_exe(folder, 4));
}

TEST_F(AiEngineTest, TheModelIsReadyFromItsMinimumSizeWithItsMagic) {
  AiConfig c;
  // ftruncate sets the length without writing data, so a model of full size costs almost no disk
  // space; only the four magic bytes are written. A failed ASSERT leaves just this lambda, not the
  // test.
  auto sparse = [&](uint64_t size, const char* magic) {
    int fd = ::open(model_path().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, magic, 4, 0), 4);
    ::close(fd);
  };
  sparse(c.model_min_size, "GGUF");
  EXPECT_TRUE(model_ready(c));
  // The minimum itself is enough and one byte less is not. A short file is refused but stays on
  // disk, unlike one with a wrong magic.
  sparse(c.model_min_size - 1, "GGUF");
  EXPECT_FALSE(model_ready(c));
  EXPECT_TRUE(fs::exists(model_path()));
  // Only the last letter differs, so all four bytes have to be compared.
  sparse(c.model_min_size, "GGUG");
  EXPECT_FALSE(model_ready(c));
  EXPECT_FALSE(fs::exists(model_path())); // a wrong magic is deleted
}

TEST_F(AiEngineTest, TheCleanupRemovesOnlyStaleModelFiles) {
  // The current model and its part stay. Other names go if they end in .gguf or start with qwen,
  // in any case; a .part ending alone is no reason, so the engine's unfinished archive survives.
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {
      {"Qwen2.5-3B-Instruct-Q4_K_M.gguf", true}, {"Qwen2.5-3B-Instruct-Q4_K_M.gguf.part", true},
      {"other.GGUF", false},                     {"QWEN-old.bin.part", false},
      {"notes.part", true},                      {"llama-b10442-cpu.zip.part", true},
      {"chat.json", true},
  };
  for (const auto& k : cases)
    std::ofstream(ai_dir() + "/" + k.name) << "x";
  // One run over the full folder: all files are placed before it and checked after it.
  model_dir_cleanup();
  for (const auto& k : cases)
    EXPECT_EQ(fs::exists(ai_dir() + "/" + k.name), k.kept) << k.name;
}

} // namespace
} // namespace brenvo
