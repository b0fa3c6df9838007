/*
 * Checks what the program tells the shell about itself: page policy, identity, main window, icon
 * and the built-in commands pages may call. The context is built from the embedded assets, as
 * plain data, with no window or event loop needed. Grants are judged through the shell's own
 * builtin_allowed, so the table and the rule that reads it are tested together.
 */
#include "core/app/context.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "brenvo/build_config.h"

namespace {

TEST(ContextTest, PolicyTextIsExact) {
  // The expected text spells these two hosts out, so a build configured with others is skipped,
  // not failed.
  if (std::strcmp(brenvo::build::kApiHost, "api.brenvo.ru") != 0 ||
      std::strcmp(brenvo::build::kTelegramWebHost, "t.me") != 0)
    GTEST_SKIP() << "configured with other policy hosts";
  EXPECT_EQ(brenvo::app_csp(),
            "default-src 'self'; "
            "img-src 'self' data: https://api.brenvo.ru https://*.telesco.pe "
            "https://*.telegram-cdn.org https://*.cdn-telegram.org https://t.me; "
            "media-src 'self' blob: mediastream: https://api.brenvo.ru https://*.telesco.pe "
            "https://*.telegram-cdn.org https://*.cdn-telegram.org; "
            "connect-src 'self' https: wss: http://127.0.0.1:*; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:");
}

TEST(ContextTest, IdentityWindowAndIcon) {
  const auto& assets = shell::embedded_assets();
  shell::AppContext ctx = brenvo::build_app_context(assets);
  EXPECT_EQ(ctx.product_name, "Brenvo - Лаунчер");
  EXPECT_EQ(ctx.version, "1.2.7");
  EXPECT_EQ(ctx.identifier, brenvo::build::kAppId);
  EXPECT_EQ(ctx.csp, brenvo::app_csp());
  // Compared by address: the context points at the table it was given and keeps no copy, so that
  // table must outlive it.
  EXPECT_EQ(ctx.assets, &assets);

  ASSERT_EQ(ctx.windows.size(), 1u);
  const shell::WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, ctx.product_name);
  EXPECT_EQ(w.url, "index.html");
  // The minimum equals the opening size, so the window can grow but not shrink below it.
  // fit_to_area lowers both alike: an area of 1280 by 720 turns each pair into 1280 by 720.
  EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}),
            std::vector<int>({1400, 800, 1400, 800}));
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  // WindowConfig turns the shadow on by default, so the program has to switch it off itself.
  EXPECT_FALSE(w.shadow);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.skip_taskbar);

  // The icon is the PNG's pixels, decoded once at build time.
  png_image img{};
  // libpng's simplified reader refuses an image whose version is not set first.
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, BRENVO_SOURCE_DIR "/icons/32x32.png"));
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it: 32 * 32 * 4 = 4096 bytes.
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> want(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, want.data(), 0, nullptr));
  EXPECT_EQ(ctx.icon.width, 32);
  EXPECT_EQ(ctx.icon.height, 32);
  EXPECT_EQ(ctx.icon.rgba.size(), 4096u);
  EXPECT_TRUE(ctx.icon.rgba == want);
}

TEST(ContextTest, GrantsCoverOurBuiltinsForTheThreeWindowsOnLocalPages) {
  shell::AppContext ctx = brenvo::build_app_context(shell::embedded_assets());
  ASSERT_FALSE(ctx.grants.empty());
  // Equal neighbours would pass this check, yet builtin_allowed stops at the first grant with a
  // matching key, so a second one for the same key would have no effect.
  EXPECT_TRUE(
      std::is_sorted(ctx.grants.begin(), ctx.grants.end(), [](const auto& a, const auto& b) {
        return std::tie(a.area, a.name) < std::tie(b.area, b.name);
      }));
  for (const auto& g : ctx.grants) {
    EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "dirudoz", "dirudoz-shot"})) << g.name;
    EXPECT_TRUE(g.local_only) << g.name;
  }
  struct Case {
    const char* area;
    const char* name;
    const char* label;
    bool local;
    bool allowed;
  };
  // Each refusal takes its own way out of builtin_allowed: an unknown key matches no grant, a
  // remote page stops at local_only before labels are read, and a wrong label runs off the end of
  // the list. Labels compare exactly, so Main is not main.
  const Case cases[] = {
      {"event", "listen", "main", true, true},
      {"event", "unlisten", "dirudoz", true, true},
      {"event", "listen", "dirudoz-shot", true, true},
      {"window", "start_dragging", "main", true, true},
      {"window", "set_always_on_top", "dirudoz-shot", true, true},
      {"window", "show", "dirudoz", true, true},
      {"window", "hide", "main", true, true},
      {"window", "set_focus", "main", true, true},
      {"window", "unminimize", "main", true, true},
      {"webview", "create_webview_window", "main", true, true},
      {"dialog", "open", "main", true, true},
      {"dialog", "save", "dirudoz", true, true},
      // Another label gets nothing, not even the event subscription.
      {"event", "listen", "other", true, false},
      {"window", "start_dragging", "Main", true, false},
      {"event", "listen", "", true, false},
      // A remote page in one of our windows gets nothing either.
      {"event", "listen", "main", false, false},
      {"dialog", "open", "main", false, false},
      // Only the open and save dialogs: never ask, confirm or message.
      {"dialog", "ask", "main", true, false},
      {"dialog", "confirm", "main", true, false},
      {"dialog", "message", "main", true, false},
      // Built-ins our pages do not use are not granted.
      {"window", "close", "main", true, false},
      {"window", "destroy", "main", true, false},
      {"event", "emit", "main", true, false},
      {"listen", "event", "main", true, false}, // the key is area then name
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::builtin_allowed(ctx, c.area, c.name, c.label, c.local), c.allowed)
        << c.area << "." << c.name << " " << c.label << (c.local ? "" : " remote");
  // With no grants at all the answer is no, even for a local page in the main window.
  EXPECT_FALSE(shell::builtin_allowed(shell::AppContext{}, "event", "listen", "main", true));
}

} // namespace
