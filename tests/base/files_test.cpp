// Whole-file reading: every byte past the read buffer, and the errno of a
// failure for callers that tell "missing" from "unreadable".
#include "base/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "fakes/subprocess.h"

namespace {

TEST(ReadWholeFile, ContentsAndFailures) {
  const std::string dir = fake::make_temp_dir();
  std::string big(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7);
  fake::write_file(dir + "/big", big);
  fake::write_file(dir + "/empty", "");
  // Opening a FIFO for reading would wait for a writer; it is no stored file.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    int error;
    std::string text;
  } cases[] = {
      {dir + "/big", 0, big},
      {dir + "/empty", 0, ""},
      {dir + "/missing", ENOENT, ""},
      {dir, EISDIR, ""},
      {dir + "/fifo", EINVAL, ""},
      {"/dev/zero", EINVAL, ""},
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(brenvo::read_whole_file(c.path, out), c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(out, c.text) << c.path;
    }
    auto text = brenvo::read_file_text(c.path);
    ASSERT_EQ(text.ok(), c.error == 0) << c.path;
    if (text) {
      EXPECT_EQ(*text, c.text) << c.path;
    } else {
      EXPECT_EQ(text.error(), brenvo::sys_error_text(c.error)) << c.path;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

} // namespace
