// The GTK shell's main loop: what is posted from other threads runs on the
// main thread in order, and a call that must run there stops a test build
// when it does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "shell/gtk/internal.h"

namespace {

using shell::gtk::MainLoop;

TEST(GtkMainLoop, PostsFromOtherThreadsRunOnTheMainThreadInTheirOrder) {
  MainLoop loop;
  std::vector<int> ran;
  std::vector<bool> on_main;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      loop.post([&, i] {
        ran.push_back(i);
        on_main.push_back(loop.on_main_thread());
      });
    loop.post([&] { loop.exit(7); });
  });
  worker.join();
  EXPECT_EQ(loop.run(), 7);
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(ran[i], i);
  EXPECT_EQ(std::count(on_main.begin(), on_main.end(), false), 0);
}

TEST(GtkMainLoopDeathTest, AMainThreadCallFromAnotherThreadStopsTheTestBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MainLoop loop;
  loop.require_main("a web view call"); // the thread that made the loop is its main thread
  EXPECT_DEATH(std::thread([&] { loop.require_main("a web view call"); }).join(),
               "main-thread check failed: a web view call off the main thread");
}

} // namespace
