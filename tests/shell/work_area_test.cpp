// Windows held to the screen's work area on the loopback shell, with the
// configurations the program builds them from.
#include <gtest/gtest.h>

#include "core/app/context.h"
#include "core/handbook/screenshot.h"
#include "fakes/gtk_control.h"
#include "fakes/loopback_process.h"
#include "shell/loopback/windows.h"

namespace brenvo_test {
const shell::AssetTable& fixture_assets();
}

namespace {

using nlohmann::ordered_json;

ordered_json state_of(shell::loopback::WindowRegistry& registry, const std::string& label) {
  for (const auto& w : registry.snapshot())
    if (w["label"] == label)
      return w;
  return {};
}

template <class Json> std::vector<int> sizes(const Json& w) {
  return {w.value("width", 0), w.value("height", 0), w.value("minWidth", 0),
          w.value("minHeight", 0)};
}

// The launcher window and the picker of sixty categories (1,404 pixels by
// their rows) keep their sizes where the screen has room, and elsewhere take
// the work area's, minimum included; the picker again when it is resized for
// the next shot.
TEST(WorkAreaTest, TheLauncherAndThePickerFitTheScreen) {
  const shell::AppContext context = brenvo::build_app_context(brenvo_test::fixture_assets());
  ASSERT_FALSE(context.windows.empty());
  const shell::WindowConfig main = context.windows.front();
  ASSERT_EQ(main.label, "main");
  const shell::WindowConfig picker =
      brenvo::shot_window_config(std::vector<std::string>(60, "Категория"));
  ASSERT_EQ(picker.height, 1404);
  struct Case {
    const char* screen;
    shell::WorkArea area;
    std::vector<int> main, picker, resized;
  } cases[] = {
      {"no screen known", {}, {1400, 800, 1400, 800}, {680, 1404, 0, 0}, {680, 1404}},
      {"2560x1440", {2560, 1440}, {1400, 800, 1400, 800}, {680, 1404, 0, 0}, {680, 1404}},
      {"1920x1080 less a panel", {1920, 1050}, {1400, 800, 1400, 800}, {680, 1050, 0, 0},
       {680, 1050}},
      {"1366x768", {1366, 768}, {1366, 768, 1366, 768}, {680, 768, 0, 0}, {680, 768}},
      {"640x480", {640, 480}, {640, 480, 640, 480}, {640, 480, 0, 0}, {640, 480}},
  };
  for (const auto& c : cases) {
    auto registry = std::make_shared<shell::loopback::WindowRegistry>(
        [area = c.area] { return area; });
    ASSERT_TRUE(registry->create(main)) << c.screen;
    auto built = registry->create(picker);
    ASSERT_TRUE(built) << c.screen;
    EXPECT_EQ(sizes(state_of(*registry, "main")), c.main) << c.screen;
    EXPECT_EQ(sizes(state_of(*registry, "dirudoz-shot")), c.picker) << c.screen;
    // Two categories fit every screen here but the smallest, at 680 x 188.
    ASSERT_TRUE((*built)->set_inner_size(680, brenvo::shot_picker_height(2)));
    const std::vector<int> small = {std::min(680, c.area.width > 0 ? c.area.width : 680), 188};
    auto two = sizes(state_of(*registry, "dirudoz-shot"));
    EXPECT_EQ(std::vector<int>(two.begin(), two.begin() + 2), small) << c.screen;
    ASSERT_TRUE((*built)->set_inner_size(680, 1404));
    auto again = sizes(state_of(*registry, "dirudoz-shot"));
    EXPECT_EQ(std::vector<int>(again.begin(), again.begin() + 2), c.resized) << c.screen;
  }
}

// The development host beside a 1366 x 768 display holds its windows to it
// as the desktop does.
TEST(WorkAreaTest, TheDevelopmentHostHoldsItsWindowsToItsDisplay) {
  fake::XvfbDisplay x{"1366x768x24"};
  if (x.display().empty())
    GTEST_SKIP() << "Xvfb is not available";
  fake::Machine machine;
  machine.vars["DISPLAY"] = x.display();
  fake::LoopbackHost host(machine);
  ASSERT_FALSE(host.url.empty());
  EXPECT_EQ(sizes(host.window("main")), (std::vector<int>{1366, 768, 1366, 768}));
  EXPECT_EQ(host.ctl({"tray", "quit"}).code, 0);
  EXPECT_EQ(host.proc.wait(fake::kHangMs), std::optional<int>(0));
}

} // namespace
