/*
 * Tests the rewriting of a hosts file in two layers: hosts_rewrite on strings in memory, then
 * add_hosts_entry on a real file. A global environment makes a temporary system root and exports
 * it in BRENVO_SYSTEM_ROOT, and the file fixture resolves its path through the platform layer
 * beneath that root. Each file test starts with an empty folder and writes the hosts file itself
 * if it needs one.
 */
#include "core/app/hosts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app/endpoints.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

// The drives live under a system root of this process's own; set before any
// test (and so before any thread) runs.
class SystemRootEnvironment : public testing::Environment {
public:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/brenvo-hosts-root-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("BRENVO_SYSTEM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // With an error code remove_all reports a failed cleanup here instead of throwing.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

private:
  std::string root_;
};

// Registered during static initialization, before the tests run; gtest takes ownership, so nothing
// here deletes the object.
[[maybe_unused]] testing::Environment* const system_root_env =
    testing::AddGlobalTestEnvironment(new SystemRootEnvironment);

struct RewriteCase {
  const char* label;
  std::string text;
  std::string expected;
};

// Kept lines come out ending in CR LF, lines that contain the host name are dropped, and the new
// entry goes last. Only one CR belongs to a line break: "a\r\r\nb\n" splits into "a\r" and "b",
// giving "a\r\r\nb\r\n".
TEST(HostsRewrite, Table) {
  const std::string v = "10.0.0.7";
  const std::string n = "play.example";
  const std::string entry = v + " " + n + "\r\n";
  const RewriteCase cases[] = {
      {"two LF lines", "a\nb\n", "a\r\nb\r\n" + entry},
      {"last line without LF", "a\nb", "a\r\nb\r\n" + entry},
      {"CR LF kept as one break", "a\r\nb\r\n", "a\r\nb\r\n" + entry},
      {"earlier entry replaced", "a\r\n1.1.1.1 play.example\r\n", "a\r\n" + entry},
      {"comment naming the host removed", "# play.example old\nb\n", "b\r\n" + entry},
      {"longer name containing it removed", "1.1.1.1 www.play.example.org\nb\n", "b\r\n" + entry},
      {"other letter case kept", "1.1.1.1 PLAY.example\n", "1.1.1.1 PLAY.example\r\n" + entry},
      {"lone CR at line end kept", "a\r", "a\r\r\n" + entry},
      {"CR before CR LF kept", "a\r\r\nb\n", "a\r\r\nb\r\n" + entry},
      {"CR inside a line kept", "a\rb\n", "a\rb\r\n" + entry},
      {"blank lines kept", "a\n\nb\n", "a\r\n\r\nb\r\n" + entry},
      {"only a line feed", "\n", "\r\n" + entry},
      {"empty file", "", entry},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brenvo::hosts_rewrite(c.text, v, n), c.expected) << c.label;
}

// The second run drops the first run's entry because it contains the same name, though the address
// differs, and does not double the CR LF already there.
TEST(HostsRewrite, SecondRunLeavesOnlyItsEntry) {
  std::string once = brenvo::hosts_rewrite("127.0.0.1 localhost\n", "1.1.1.1", "play.example");
  std::string twice = brenvo::hosts_rewrite(once, "2.2.2.2", "play.example");
  EXPECT_EQ(twice, "127.0.0.1 localhost\r\n2.2.2.2 play.example\r\n");
}

class AddHostsEntry : public testing::Test {
protected:
  void SetUp() override {
    path_ = platform::host_path("C:\\Windows\\System32\\drivers\\etc\\hosts");
    // rfind with position 0 matches only at the start, so this is a prefix test. It must come
    // before remove_all: a failed ASSERT returns from SetUp with nothing deleted.
    ASSERT_EQ(path_.rfind(platform::system_root(), 0), 0u) << "hosts outside the test root";
    fs::remove_all(fs::path(path_).parent_path());
    fs::create_directories(fs::path(path_).parent_path());
  }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the code under test opens it.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  size_t files_in_folder() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
      ++n;
    return n;
  }

  std::string path_;
};

TEST_F(AddHostsEntry, ReplacesTheFileWithTheNewEntry) {
  write("127.0.0.1 localhost\n");
  // Set explicitly so that the mode compared below does not depend on the umask.
  fs::permissions(path_, fs::perms(0644));
  auto s = brenvo::add_hosts_entry("10.1.2.3");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read(), "127.0.0.1 localhost\r\n10.1.2.3 " + brenvo::endpoint_hosts_name() + "\r\n");
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms(0644));
  EXPECT_EQ(files_in_folder(), 1u) << "temporary file left behind";
}

TEST_F(AddHostsEntry, MissingFileIsAnErrorAndStaysMissing) {
  auto s = brenvo::add_hosts_entry("10.1.2.3");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Нет доступа к hosts: ", 0), 0u) << s.error();
  EXPECT_NE(s.error().find("os error 2"), std::string::npos) << s.error();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(AddHostsEntry, InvalidUtf8FileIsLeftUntouched) {
  // E9 opens a three-byte UTF-8 sequence, and the line feed after it cannot continue one. The
  // second line names the host, so any rewrite would show as a change.
  const std::string original = "127.0.0.1 caf\xE9\n1.1.1.1 " + brenvo::endpoint_hosts_name() + "\n";
  write(original);
  auto s = brenvo::add_hosts_entry("10.1.2.3");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("Нет доступа к hosts: ", 0), 0u) << s.error();
  EXPECT_EQ(read(), original);
}

TEST_F(AddHostsEntry, ValueWithLineBreakOrNulIsRefused) {
  const std::string original = "127.0.0.1 localhost\n";
  // The explicit length 9 keeps the NUL and what follows; without it the string would end at
  // "10.1". The second value would otherwise add a whole line of its own to the file.
  const std::string values[] = {"10.1.2.3\r", "10.1.2.3\n127.0.0.1 bank.example",
                                std::string("10.1\0.2.3", 9), "10.1.2.3 \xFF"};
  for (const auto& value : values) {
    write(original);
    auto s = brenvo::add_hosts_entry(value);
    EXPECT_FALSE(s.ok()) << testing::PrintToString(value);
    EXPECT_EQ(read(), original) << testing::PrintToString(value);
  }
}

} // namespace
