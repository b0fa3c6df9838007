/*
 * Runs the commands that build, show, switch and hide the reference window, and checks what each
 * leaves behind. Most tests use a fake app in the same process: they set up a window, the stored
 * preferences and the remembered tab, invoke a command, then compare its answer, the window ops,
 * the page events and any start script. The last test runs the same commands through a loopback
 * host and reads the events from a listener. Ops and events pile up between reads, so each check
 * covers only what happened since the last one.
 */
#include "core/handbook/window.h"

#include <gtest/gtest.h>

#include "core/app/dispatch.h"
#include "core/handbook/handbook.h"
#include "core/handbook/prefs.h"
#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/loopback_process.h"
#include "fakes/temp_folders.h"

namespace {

using nlohmann::json;

// The remembered tab belongs to the process and not to the fake app, so it is reset before and
// after each test; otherwise one test's tab would decide what the next one opens on.
class DirudozWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(brenvo::register_core_commands());
    brenvo::testing::reset_dirudoz_tab();
  }
  void TearDown() override { brenvo::testing::reset_dirudoz_tab(); }

  // Stores a whole record with every other member at its default. A failed ASSERT here returns
  // from this helper alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  void store_prefs(const char* last_tab, int mode) {
    brenvo::Prefs p;
    p.lastTab = last_tab;
    p.activationMode = static_cast<uint8_t>(mode);
    ASSERT_TRUE(brenvo::prefs_store(p));
  }
  // The window ops since the last call, without the label.
  std::string ops() {
    std::string out;
    auto lines = app.ops->copy();
    for (size_t i = seen_ops; i < lines.size(); ++i) {
      std::string line = lines[i];
      if (auto at = line.find(' '); at != std::string::npos)
        line.resize(at);
      out += (out.empty() ? "" : ",") + line;
    }
    seen_ops = lines.size();
    return out;
  }
  std::string events() { return app.take_events(); }

  // Members are built in this order and destroyed in reverse, so the folders exist before the app
  // and outlive it.
  fake::TempFolders folders;
  fake::FakeApp app;
  size_t seen_ops = 0;
};

// One row of the table. The fields down to mode are the starting state, request is the action, and
// the rest is what must come of it. visible and focused count only when exists is true.
struct WindowCase {
  const char* name;
  bool exists, visible, focused;
  const char* slot;     // the remembered tab, "" none
  const char* last_tab; // stored in the preferences; nullptr: no file
  int mode;             // activationMode
  const char* request;  // nullptr: dirudoz_toggle; else dirudoz_open_tab's tab
  const char* ops;
  const char* events;
  const char* answer;
  const char* built_tab; // the tab of the built window's start script; nullptr: none built
};

// The order matters, as the ops are compared as one string: the window is shown and raised first,
// and the focus comes last.
constexpr const char* kOpened = "create,show,unminimize,top,center,focus";
// A tab key's opening press leaves the keyboard where it is: over the game,
// its next press activates the window.
constexpr const char* kOpenedByTab = "create,show,unminimize,top,center";

// The answer is "true" when the window ends up shown and "false" when it ends up hidden. A row
// that only brings the window forward expects no event, since neither the tab nor the visibility
// changed.
TEST_F(DirudozWindow, DecisionTable) {
  const WindowCase cases[] = {
      // dirudoz_toggle
      {"first open, nothing stored", false, false, false, "", nullptr, 1, nullptr, kOpened,
       R"(tab="koap",visible=true)", "true", "koap"},
      {"first open on the stored tab", false, false, false, "", "rules", 1, nullptr, kOpened,
       R"(tab="rules",visible=true)", "true", "rules"},
      {"remembered tab beats the stored one", false, false, false, "uk", "rules", 1, nullptr,
       kOpened, R"(tab="uk",visible=true)", "true", "uk"},
      {"hidden window is shown, tab kept", true, false, false, "uk", nullptr, 1, nullptr,
       "show,unminimize,top,center,focus", "visible=true", "true", nullptr},
      {"visible window is hidden", true, true, true, "uk", nullptr, 1, nullptr, "hide",
       "visible=false", "false", nullptr},
      {"visible unfocused window is hidden too", true, true, false, "uk", nullptr, 2, nullptr,
       "hide", "visible=false", "false", nullptr},
      // dirudoz_open_tab
      {"tab opens a missing window", false, false, false, "koap", nullptr, 1, "uk", kOpenedByTab,
       R"(tab="uk",visible=true)", "true", "uk"},
      {"another tab switches, no centring", true, true, true, "koap", nullptr, 1, "uk",
       "show,unminimize,top", R"(tab="uk",visible=true)", "true", nullptr},
      {"tabs compare as bytes", true, true, true, "koap", nullptr, 1, "Koap", "show,unminimize,top",
       R"(tab="Koap",visible=true)", "true", nullptr},
      {"same tab hidden is shown", true, false, false, "koap", nullptr, 1, "koap",
       "show,unminimize,top", R"(tab="koap",visible=true)", "true", nullptr},
      {"another tab over the game leaves it the keys", true, true, false, "koap", nullptr, 2, "uk",
       "show,unminimize,top", R"(tab="uk",visible=true)", "true", nullptr},
      {"same tab unfocused comes forward", true, true, false, "koap", nullptr, 1, "koap",
       "top,focus", "", "true", nullptr},
      {"same tab focused hides", true, true, true, "koap", nullptr, 1, "koap", "hide",
       "visible=false", "false", nullptr},
      {"mode 2 hides whatever the focus", true, true, false, "koap", nullptr, 2, "koap", "hide",
       "visible=false", "false", nullptr},
      {"empty slot takes the stored tab", true, true, false, "", "info", 1, "info", "top,focus", "",
       "true", nullptr},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so the window of the row before goes first, while the old log is
    // still in place; its destroy op is then not counted against this row.
    if (auto w = app.window("dirudoz")) {
      ASSERT_TRUE(w->destroy());
    }
    app.ops = std::make_shared<fake::OpLog>();
    app.events.clear();
    app.built.clear();
    // The new log is empty, so the mark must go back to 0; a mark left at 6 would make ops() skip
    // the first six lines of this row.
    seen_ops = 0;
    // Without this, a row whose last_tab is nullptr would read the file stored by an earlier row.
    std::filesystem::remove_all(folders.data_dir());
    if (c.last_tab) {
      ASSERT_NO_FATAL_FAILURE(store_prefs(c.last_tab, c.mode));
    } else if (c.mode != 1) {
      // A mode other than 1 can only come from a file, so one is written even where the row names
      // no stored tab. These rows have a remembered tab, which beats the "koap" stored here.
      ASSERT_NO_FATAL_FAILURE(store_prefs("koap", c.mode));
    }
    // Reset first, so that a row with an empty slot starts with no remembered tab and not with the
    // one left by the row before.
    brenvo::testing::reset_dirudoz_tab();
    brenvo::remember_dirudoz_tab(c.slot);
    // The window is put into the fake directly, without a create op or an entry in built, so a row
    // that starts with a window can expect "hide" alone.
    if (c.exists) {
      auto w = app.add_window("dirudoz");
      w->visible = c.visible;
      w->focused = c.focused;
    }

    auto a = c.request ? fake::invoke_and_wait(app, "dirudoz_open_tab", {{"tab", c.request}})
                       : fake::invoke_and_wait(app, "dirudoz_toggle");
    EXPECT_EQ(a.message(), c.answer) << a;
    EXPECT_EQ(ops(), c.ops);
    EXPECT_EQ(events(), c.events);
    if (c.built_tab) {
      ASSERT_EQ(app.built.size(), 1u);
      EXPECT_EQ(app.built[0].init_script, brenvo::dirudoz_init_script(c.built_tab));
    } else {
      EXPECT_TRUE(app.built.empty());
    }
  }
}

// Failing queries count as false; a window that stays hidden after the
// re-show is destroyed and built anew on the current tab.
TEST_F(DirudozWindow, ToggleRebuildsAWindowThatCannotBeShown) {
  // Both passes must give the same ops. In one, show leaves the window hidden; in the other the
  // window cannot be asked, so it counts as hidden both before and after the show.
  for (bool queries_fail : {false, true}) {
    SCOPED_TRACE(queries_fail ? "queries fail" : "show keeps it hidden");
    fake::FakeApp fresh;
    brenvo::remember_dirudoz_tab("info");
    auto w = fresh.add_window("dirudoz");
    w->visible = false;
    w->show_keeps_hidden = !queries_fail;
    w->fail_queries = queries_fail;
    auto a = fake::invoke_and_wait(fresh, "dirudoz_toggle");
    EXPECT_EQ(a.message(), "true") << a;
    std::string got;
    // ops() reads the fixture's own app, so the log of this one is walked here; every name gets a
    // comma, the last one too.
    for (auto line : fresh.ops->copy())
      got += line.substr(0, line.find(' ')) + ",";
    // The first attempt stops before the focus, because the window is found still hidden; the
    // second run of ops belongs to the new window and ends with it.
    EXPECT_EQ(got, "show,unminimize,top,center,destroy,create,show,unminimize,top,center,focus,");
    ASSERT_EQ(fresh.built.size(), 1u);
    EXPECT_EQ(fresh.built[0].init_script, brenvo::dirudoz_init_script("info"));
    auto rebuilt = fresh.window("dirudoz");
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt, w);
    EXPECT_TRUE(rebuilt->visible && rebuilt->focused && rebuilt->on_top);
  }
}

TEST_F(DirudozWindow, RefusedBuildRejectsBothCommandsAndEmitsNothing) {
  app.fail_create = "no display";
  // Both commands get the tab argument, so one loop serves them; the toggle fails on the build
  // just the same.
  for (const char* name : {"dirudoz_toggle", "dirudoz_open_tab"}) {
    auto a = fake::invoke_and_wait(app, name, {{"tab", "uk"}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error(), "Не удалось открыть справочник: no display") << name;
  }
  // Nothing is drained inside the loop, so this one check covers both commands.
  EXPECT_EQ(events(), "");
  // fail_create is still set, yet the argument error comes back: the arguments are decoded before
  // a build is tried.
  auto missing = fake::invoke_and_wait(app, "dirudoz_open_tab", json::object());
  EXPECT_EQ(missing.error(), "invalid args `tab` for command `dirudoz_open_tab`: command "
                             "dirudoz_open_tab missing required key tab");
  auto number = fake::invoke_and_wait(app, "dirudoz_open_tab", {{"tab", 3}});
  EXPECT_EQ(number.error(),
            "invalid args `tab` for command `dirudoz_open_tab`: invalid type: integer `3`, "
            "expected a string");
}

TEST_F(DirudozWindow, BuiltAsTheReferenceWindow) {
  // Only the configuration is examined here; no window is built.
  shell::WindowConfig cfg = brenvo::dirudoz_window_config("rules");
  EXPECT_EQ(cfg.label, "dirudoz");
  EXPECT_EQ(cfg.url, "index.html");
  EXPECT_EQ(cfg.title, "Справочник игрока");
  EXPECT_EQ(std::vector<int>({cfg.width, cfg.height, cfg.min_width, cfg.min_height}),
            std::vector<int>({1020, 720, 780, 540}));
  EXPECT_TRUE(cfg.center && cfg.transparent && cfg.skip_taskbar && cfg.always_on_top &&
              cfg.resizable);
  EXPECT_FALSE(cfg.decorations || cfg.shadow);
  EXPECT_EQ(cfg.init_script, "window.__DIRUDOZ__=true;window.__DIRUDOZ_TAB__=\"rules\";");
}

// The tab comes from the page: whatever it holds, the script sets one string.
TEST_F(DirudozWindow, StartScriptKeepsAnyTabAString) {
  const std::string prefix = "window.__DIRUDOZ__=true;window.__DIRUDOZ_TAB__=";
  // Each tab tries to end the string early or break the script: a quote, an escaped quote, a
  // closing script tag, line breaks, a NUL. The explicit length 6 keeps the whole of that last
  // text; a plain C string would stop after "nul".
  const std::vector<std::string> tabs = {"shots",        "\";alert(1);//",
                                         "a\\\";x=1;\"",  "</script><script>x()",
                                         "line\nbreak\u2028", std::string("nul\0in", 6),
                                         ""};
  for (const std::string& tab : tabs) {
    SCOPED_TRACE(tab);
    std::string script = brenvo::dirudoz_init_script(tab);
    ASSERT_EQ(script.rfind(prefix, 0), 0u);
    ASSERT_EQ(script.back(), ';');
    // Cuts off the prefix and the closing semicolon, leaving the literal with its quotes: for the
    // tab shots that is "shots" in quotes, 7 characters.
    std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 1);
    // With exceptions off, a broken literal gives a discarded value, which is not a string, so the
    // next check fails with the literal printed.
    json parsed = json::parse(literal, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << literal;
    EXPECT_EQ(parsed.get<std::string>(), tab);
    EXPECT_EQ(literal.find('\n'), std::string::npos);
  }
  // A tab that cannot be written as JSON opens the default one.
  EXPECT_EQ(brenvo::dirudoz_init_script("\xFF"), prefix + "\"koap\";");
}

// These functions are called directly and not as commands. Hiding with no window logs no op, but
// the listeners are still told.
TEST_F(DirudozWindow, ShotsTabAndHideWithoutAWindow) {
  brenvo::hide_dirudoz_window(app);
  EXPECT_EQ(events(), "visible=false");

  brenvo::open_shots_tab(app);
  ASSERT_EQ(app.built.size(), 1u);
  EXPECT_NE(app.built[0].init_script.find("__DIRUDOZ_TAB__=\"shots\""), std::string::npos);
  EXPECT_EQ(ops(), kOpened);
  EXPECT_EQ(events(), R"(tab="shots",visible=true)");
  EXPECT_EQ(brenvo::current_dirudoz_tab(), "shots");

  // With the window hidden on another tab: shown, centred, switched.
  brenvo::switch_dirudoz_tab(app, "uk");
  brenvo::hide_dirudoz_window(app);
  // The switch before it logs no window op: it changes the tab and leaves the window as it is.
  EXPECT_EQ(ops(), "hide");
  // Drops the events of the switch and the hide, so the next check sees only those of
  // open_shots_tab.
  events();
  brenvo::open_shots_tab(app);
  // Unlike dirudoz_open_tab, which shows a hidden window without centring or focusing it, this
  // does both.
  EXPECT_EQ(ops(), "show,unminimize,top,center,focus");
  EXPECT_EQ(events(), R"(tab="shots",visible=true)");
  EXPECT_EQ(app.built.size(), 1u);

  brenvo::emit_toast(app, "Скриншот сохранён");
  EXPECT_EQ(events(), R"(toast="Скриншот сохранён")");
}

// The launcher's core on the loopback host: the page's commands build, show,
// switch and hide the window, and every change reaches the listeners.
TEST(DirudozProcess, ToggleAndOpenTabDriveTheWindowAndItsEvents) {
  fake::Machine machine;
  fake::LoopbackHost host(machine);
  ASSERT_FALSE(host.url.empty());
  // The listener is in place before the first command, so that the events of the first toggle are
  // not missed.
  auto listener = host.listen({"dirudoz:visible", "dirudoz:tab"});
  ASSERT_TRUE(listener);
  auto dirudoz = [&] { return host.window("dirudoz"); };
  // Runs one command, checks its answer, then reads exactly the listed events in order. An event
  // too many is not noticed here but fails the next step that reads one, since it comes first in
  // the stream.
  auto step = [&](std::vector<std::string> args, const char* answer,
                  std::vector<const char*> events) {
    SCOPED_TRACE(args.back());
    auto r = host.ctl(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(answer) + "\n");
    for (const char* e : events) {
      auto line = listener->read_line(fake::kHangMs);
      ASSERT_TRUE(line) << "no event " << e;
      EXPECT_EQ(*line, e);
    }
  };

  step({"invoke", "dirudoz_toggle"}, "true",
       {R"({"event":"dirudoz:tab","payload":"koap"})",
        R"({"event":"dirudoz:visible","payload":true})"});
  json w = dirudoz();
  ASSERT_FALSE(w.is_null());
  for (const char* key : {"visible", "focused", "alwaysOnTop", "centered", "skipTaskbar",
                          "transparent", "resizable"})
    EXPECT_EQ(w[key], true) << key;
  EXPECT_EQ(w["decorated"], false);
  EXPECT_EQ(w["shadow"], false);
  EXPECT_EQ(w["title"], "Справочник игрока");
  EXPECT_EQ(w["url"], "index.html");
  EXPECT_EQ(json::array({w["width"], w["height"], w["minWidth"], w["minHeight"]}),
            json::array({1020, 720, 780, 540}));
  EXPECT_EQ(w["initScript"], "window.__DIRUDOZ__=true;window.__DIRUDOZ_TAB__=\"koap\";");

  // The window already exists, so the new tab reaches the page as an event and not through the
  // start script.
  step({"invoke", "dirudoz_open_tab", R"({"tab":"uk"})"}, "true",
       {R"({"event":"dirudoz:tab","payload":"uk"})",
        R"({"event":"dirudoz:visible","payload":true})"});
  // Visible and focused on that tab: the same tab again hides it.
  step({"invoke", "dirudoz_open_tab", R"({"tab":"uk"})"}, "false",
       {R"({"event":"dirudoz:visible","payload":false})"});
  EXPECT_EQ(dirudoz()["visible"], false);
  step({"invoke", "dirudoz_toggle"}, "true", {R"({"event":"dirudoz:visible","payload":true})"});
  step({"invoke", "dirudoz_toggle"}, "false", {R"({"event":"dirudoz:visible","payload":false})"});
  step({"invoke", "dirudoz_toggle"}, "true", {R"({"event":"dirudoz:visible","payload":true})"});
  // A close request hides it; the window stays.
  step({"close", "dirudoz"}, R"({"prevented":true})",
       {R"({"event":"dirudoz:visible","payload":false})"});
  EXPECT_EQ(dirudoz()["visible"], false);
  // Built once: the tab's start script is still the first one.
  EXPECT_EQ(dirudoz()["initScript"], "window.__DIRUDOZ__=true;window.__DIRUDOZ_TAB__=\"koap\";");

  // A refusal exits with code 1 and prints the message as a JSON string, hence the outer quotes.
  auto refused = host.ctl({"invoke", "dirudoz_open_tab", R"({"tab":null})"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "\"invalid args `tab` for command `dirudoz_open_tab`: invalid type: "
                         "null, expected a string\"\n");
}

} // namespace
