// The single-instance guard: one holder per runtime folder, later starts hand
// their arguments over, only peers of the expected uid are heard.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fakes/subprocess.h"

namespace {

namespace fs = std::filesystem;

// The socket file is named after this id plus ".sock"; the tests build that path by hand to look
// for it or to plant one.
constexpr const char* kAppId = "ru.example.test";

// Collects what the holder's thread hands over.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  // Tests read got[0] without the lock, but only after wait_for returned true and with no other
  // handover under way, so the vector is not growing then.
  std::vector<std::pair<std::vector<std::string>, std::string>> got;

  // The handler captures this, so an Inbox must outlive the guard it serves; the tests declare it
  // before the outcome, which is then destroyed first.
  platform::SingleInstanceGuard::Handler handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(m);
      got.emplace_back(std::move(args), std::move(cwd));
      cv.notify_all();
    };
  }
  // The handover is asynchronous to the sender; the bound only keeps a broken
  // build from hanging.
  bool wait_for(size_t n) {
    // The predicate is tested before sleeping, so a handover that came early is not missed. n is
    // the total since construction, not a number of further ones.
    std::unique_lock lock(m);
    return cv.wait_for(lock, fake::kHang, [&] { return got.size() >= n; });
  }
  size_t count() {
    std::lock_guard lock(m);
    return got.size();
  }
};

class SingleInstance : public testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brenvo-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // Only base_ exists yet; run_ stays missing so that the first acquire has to create it.
    run_ = base_ / "run";
    platform::set_runtime_dir_override(run_.string());
  }
  void TearDown() override {
    platform::set_runtime_dir_override("");
    platform::set_peer_uid_override(std::nullopt);
    // With an error code, a failed removal does not throw out of TearDown. The test body's locals,
    // guards included, are gone by now.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  brenvo::Result<platform::SingleInstanceOutcome> acquire(const std::vector<std::string>& args,
                                                          const std::string& cwd, Inbox& inbox) {
    return platform::single_instance_acquire(kAppId, args, cwd, inbox.handler());
  }

  fs::path base_, run_;
};

TEST_F(SingleInstance, SecondStartForwardsAndTheGuardIsFreedOnDestruction) {
  Inbox first, second, third;
  auto a = acquire({"/opt/brenvo", "--first"}, "/", first);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(a->guard);
  EXPECT_FALSE(a->forwarded);

  // A space, an empty argument, quotes, a backslash and non-ASCII text: joining or re-splitting
  // the list on the way would show in the comparison.
  const std::vector<std::string> args = {"/opt/brenvo", "--quit", "a b", "", "ü\"\\"};
  auto b = acquire(args, "/home/u/Рабочий стол", second);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_TRUE(b->forwarded);
  EXPECT_FALSE(b->guard);
  ASSERT_TRUE(first.wait_for(1));
  EXPECT_EQ(first.got[0].first, args);
  EXPECT_EQ(first.got[0].second, "/home/u/Рабочий стол");
  EXPECT_EQ(second.count(), 0u);

  // The folder was created private.
  struct stat st;
  ASSERT_EQ(lstat(run_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The socket file must be gone by the time reset returns, so the next start becomes a holder
  // instead of forwarding.
  a->guard.reset();
  EXPECT_FALSE(fs::exists(run_ / (std::string(kAppId) + ".sock")));
  auto c = acquire({"/opt/brenvo"}, "/", third);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->guard);
  EXPECT_FALSE(c->forwarded);
}

TEST_F(SingleInstance, WaitFreeSeesTheHolderUntilItEnds) {
  using namespace std::chrono_literals;
  EXPECT_TRUE(platform::single_instance_wait_free(kAppId, 0ms)) << "nobody ever held it";
  Inbox inbox;
  auto a = acquire({"/opt/brenvo"}, "/", inbox);
  ASSERT_TRUE(a.ok() && a->guard);
  EXPECT_FALSE(platform::single_instance_wait_free(kAppId, 200ms));
  // The delay lets the wait below normally begin while the guard is held. Only this thread touches
  // the guard until the join, which must come before a goes out of scope.
  std::thread ender([&] {
    std::this_thread::sleep_for(100ms);
    a->guard.reset();
  });
  EXPECT_TRUE(platform::single_instance_wait_free(kAppId, fake::kHang));
  ender.join();
}

TEST_F(SingleInstance, StaleSocketOfACrashedHolderIsReplaced) {
  fs::create_directories(run_);
  // Set explicitly because create_directories follows the umask, and a folder open to others would
  // be refused before the stale socket mattered.
  fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);
  {
    // Bound and closed without unlinking: what a killed holder leaves behind.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (run_ / (std::string(kAppId) + ".sock")).string();
    // The path is 46 characters, well within the 108 bytes of sun_path on Linux.
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  Inbox first, second;
  auto a = acquire({"x"}, "/", first);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(a->guard);
  auto b = acquire({"y"}, "/tmp", second);
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_TRUE(b->forwarded);
  ASSERT_TRUE(first.wait_for(1));
  EXPECT_EQ(first.got[0].first, std::vector<std::string>{"y"});
}

TEST_F(SingleInstance, PeerOfAnotherUidIsNotHeard) {
  Inbox first, second;
  auto a = acquire({"x"}, "/", first);
  ASSERT_TRUE(a.ok()) << a.error();
  // The holder now expects someone else, so we are the stranger.
  platform::set_peer_uid_override(getuid() + 1);
  auto b = acquire({"y"}, "/", second);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "Запущенный экземпляр не принял аргументы");
  // The holder calls its handler only after answering, and it never answered.
  EXPECT_EQ(first.count(), 0u);

  // The same holder accepts again, so the expected uid is checked for each connection and a
  // refused peer does not end the holder. Finding "z" in got[0] also shows that "y" did not arrive
  // late.
  platform::set_peer_uid_override(std::nullopt);
  auto c = acquire({"z"}, "/", second);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_TRUE(c->forwarded);
  ASSERT_TRUE(first.wait_for(1));
  EXPECT_EQ(first.got[0].first, std::vector<std::string>{"z"});
}

TEST_F(SingleInstance, UnsafeRuntimeFolderIsRefused) {
  fs::create_directories(base_ / "open");
  // Mode 0755 whatever the umask, so the folder really is readable by others.
  fs::permissions(base_ / "open",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::create_directories(base_ / "private");
  fs::permissions(base_ / "private", fs::perms::owner_all, fs::perm_options::replace);
  // The link's target passes on its own at the end of the test, so the refusal comes from the link
  // itself.
  fs::create_symlink(base_ / "private", base_ / "link");
  std::ofstream(base_ / "file") << "x";

  for (const char* name : {"open", "link", "file"}) {
    platform::set_runtime_dir_override((base_ / name).string());
    auto dir = platform::runtime_dir();
    EXPECT_FALSE(dir.ok()) << name;
    Inbox inbox;
    auto r = acquire({"x"}, "/", inbox);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_NE(r.error().find("небезопасна"), std::string::npos) << r.error();
  }
  platform::set_runtime_dir_override((base_ / "private").string());
  auto dir = platform::runtime_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, (base_ / "private").string());
}

} // namespace
