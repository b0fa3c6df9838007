// Process snapshots from /proc and ending processes, with real copies of the
// fake client's sleeper under the client's names.
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/game/launch.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"

namespace {

namespace fs = std::filesystem;
const std::string kFakeClient = std::string(BRENVO_BIN_DIR) + "/fake-rage_client";

std::optional<platform::ProcessInfo> find_pid(int pid) {
  auto list = platform::proc_snapshot();
  if (!list)
    return std::nullopt;
  for (auto& p : *list)
    if (p.pid == pid)
      return p;
  return std::nullopt;
}

struct ProcessListTest : ::testing::Test {
  fake::TempFolders folders;
  std::string copy(const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    std::string path = folder + "/" + name;
    fs::copy_file(kFakeClient, path);
    return path;
  }
};

TEST(BaseNameTest, SplitsOnBothSeparators) {
  EXPECT_EQ(platform::base_name("/a/b/c.exe"), "c.exe");
  EXPECT_EQ(platform::base_name("C:\\RAGEMP\\ragemp_v.exe"), "ragemp_v.exe");
  EXPECT_EQ(platform::base_name("C:\\x/y\\z"), "z");
  EXPECT_EQ(platform::base_name("plain"), "plain");
}

TEST_F(ProcessListTest, NamesComeWholeFromTheCommandLineAndZombiesAreLeftOut) {
  // 17 bytes: the kernel's short name would cut it to "ragemp_update.e".
  std::string exe = copy(folders.root + "/rage", "ragemp_update.exe");
  fake::Subprocess p({exe, "--sleep", "30"}, {}, false);
  ASSERT_TRUE(p.started());
  std::optional<platform::ProcessInfo> got;
  for (int i = 0; i < 100 && !got; ++i) {
    got = find_pid(p.pid());
    if (!got)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "ragemp_update.exe");
  EXPECT_EQ(got->exe, exe);

  // A child that ended and was not collected yet is a zombie.
  fake::Subprocess z({"/bin/true"}, {}, false);
  ASSERT_TRUE(z.started());
  std::string state;
  for (int i = 0; i < 200; ++i) {
    std::ifstream st("/proc/" + std::to_string(z.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(st)), {});
    if (auto r = text.rfind(')'); r != std::string::npos && r + 2 < text.size())
      state = text.substr(r + 2, 1);
    if (state == "Z")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(state, "Z");
  EXPECT_EQ(find_pid(z.pid()), std::nullopt);
  z.wait(1000);
  p.kill_now();
  p.wait(5000);
}

TEST_F(ProcessListTest, HungClientsEndOnlyInsideTheClientFolder) {
  const std::string rage = folders.root + "/RAGE MP";
  std::vector<std::unique_ptr<fake::Subprocess>> inside;
  for (const char* name : {"ragemp_ui.exe", "ragemp_ui.exe", "ragemp_v.exe"}) {
    std::string exe = fs::exists(rage + "/" + name) ? rage + "/" + name : copy(rage, name);
    inside.push_back(
        std::make_unique<fake::Subprocess>(std::vector<std::string>{exe, "--sleep", "30"},
                                           std::map<std::string, std::string>{}, false));
  }
  fake::Subprocess outside({copy(folders.root + "/other", "updater.exe"), "--sleep", "30"}, {},
                           false);
  for (int i = 0; i < 100; ++i) {
    bool all = find_pid(outside.pid()).has_value();
    for (auto& p : inside)
      all = all && find_pid(p->pid()).has_value();
    if (all)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(brenvo::end_hung_clients(rage), 3);
  for (auto& p : inside)
    EXPECT_EQ(p->wait(5000), 128 + SIGKILL);
  EXPECT_TRUE(outside.running());
  // A pid whose program changed since the snapshot is not ended.
  EXPECT_FALSE(platform::processes().terminate(outside.pid(), "/bin/other"));
  EXPECT_TRUE(outside.running());
  outside.kill_now();
  outside.wait(5000);
}

} // namespace
