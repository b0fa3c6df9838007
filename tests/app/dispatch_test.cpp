/*
 * Checks how a page's call gets from its name and JSON arguments to its answer: the exact match of
 * the name, the reading of arguments, the thread the body runs on, cancelling, and the single
 * reply. The fixture sends calls either through the shell's entry, which reaches the core's
 * commands, or into small registries that a test builds with its own names. A CapturedCall
 * collects what comes back, and most tests compare the pair of success flag and JSON text.
 * Endpoints and the play and install jobs are set through global functions, so a test that
 * installs a job holding references to its locals must remove it before returning.
 */
#include "core/app/dispatch.h"
#include "core/app/endpoints.h"
#include "core/app/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/invoke.h"
#include "fakes/subprocess.h"
#include "fakes/temp_folders.h"
#include "shell/engine.h"

using brenvo::Command;
using brenvo::CommandContext;
using brenvo::CommandRegistry;
using brenvo::Result;
using brenvo::RunMode;
using fake::CapturedCall;
using fake::FakeApp;

namespace {

struct DispatchTest : ::testing::Test {
  fake::TempFolders folders;
  FakeApp app;
  void SetUp() override {
    // Runs again for every test in the process; a repeated registration has to be accepted, or
    // each test after the first would fail here.
    EXPECT_TRUE(brenvo::register_core_commands());
    app.add_window("main");
    // The play and install slots live in this state object, and tests look it up again through
    // app.state to see what a command left there.
    app.manage(std::make_shared<brenvo::Flags>());
    // Commands that reach the maker's service get a closed local port, never a real host.
    brenvo::set_test_endpoints(
        R"({"apiRoot":"http://127.0.0.1:1","rageDownloadRoot":"http://127.0.0.1:1",)"
        R"("telegramWeb":"http://127.0.0.1:1","discordWeb":"http://127.0.0.1:1",)"
        R"("vkWeb":"http://127.0.0.1:1"})");
  }
  // The endpoints outlive the fixture, so they are put back here even when an assertion ended the
  // test early.
  void TearDown() override { brenvo::set_test_endpoints(std::nullopt); }
  using Answers = std::vector<std::pair<bool, std::string>>;
  // Dispatches through the shell's entry and waits for the (possibly late) answers.
  Answers call(const std::string& name, shell::json args, bool* handled = nullptr) {
    CapturedCall c(name, std::move(args));
    return wait_answers(c, brenvo::dispatch_command(app, c.call), handled);
  }
  Answers call_in(const CommandRegistry& registry, const std::string& name, shell::json args,
                  bool* handled = nullptr) {
    CapturedCall c(name, std::move(args));
    return wait_answers(c, registry.dispatch(app, c.call), handled);
  }
  // Polls until a first answer is there or the deadline passes. A call that was not handled skips
  // the polling, since nothing is due for it. The answers come back as a list, so a caller can
  // tell none, one and two apart; after a timeout the list is simply empty and the caller's size
  // check fails.
  Answers wait_answers(CapturedCall& c, bool h, bool* handled) {
    if (handled)
      *handled = h;
    const auto until = std::chrono::steady_clock::now() + fake::kHang;
    while (h && c.got().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a second answer would show here
    return c.got();
  }
};

// The names are near misses in separator, ending, letter case and trailing space, plus the empty
// one; trimming or folding case in the lookup would let some of them through.
TEST_F(DispatchTest, OnlyExactNamesMatch) {
  for (const char* name :
       {"play:launch", "dirudoz_capture_lean", "PLAY_LAUNCH", "play_launch ", ""}) {
    // Starts as the opposite of what is expected, so the check below passes only if the dispatch
    // result was really written to it.
    bool handled = true;
    auto answers = call(name, shell::json::object(), &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_TRUE(answers.empty()) << name;
  }
}

TEST_F(DispatchTest, EveryRegisteredCommandIsOneOfTheNamesAndAnswersOnce) {
  // A set drops duplicates, so the count of 58 also fails if two entries of the list are the same.
  std::set<std::string> names(brenvo::kCommandNames.begin(), brenvo::kCommandNames.end());
  EXPECT_EQ(names.size(), 58u);
  int registered = 0;
  for (auto name : brenvo::kCommandNames) {
    if (!brenvo::command_registered(std::string(name)))
      continue;
    ++registered;
    bool handled = false;
    // Called with no arguments on purpose: for a command that requires some, the refusal is its
    // one answer. Only the number of answers is checked, not whether the command succeeded.
    auto answers = call(std::string(name), shell::json::object(), &handled);
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(answers.size(), 1u) << name;
  }
  // Unregistered names are skipped above, so without this floor the loop could pass having tested
  // nothing.
  EXPECT_GE(registered, 17);
}

TEST_F(DispatchTest, PlayLaunchArgumentRefusals) {
  // An error travels as a JSON string, so the expected text includes the outer quotes.
  const std::string port_missing =
      "\"invalid args `port` for command `play_launch`: command play_launch missing required key "
      "port\"";
  // Eight rows are refused and two accepted. The accepted ports are the ends of the 16-bit range,
  // 0 and 65535, with 65536 and -1 just outside it. 22005.0 is refused although its value is
  // whole, because JSON parses it as a floating-point number.
  struct Case {
    shell::json args;
    std::string key; // the key the refusal names; empty: accepted
  } cases[] = {
      {{{"host", "x"}}, "port"},
      {{{"port", 22005}}, "host"},
      {{{"host", "x"}, {"port", 65536}}, "port"},
      {{{"host", "x"}, {"port", 22005.5}}, "port"},
      {{{"host", "x"}, {"port", 22005.0}}, "port"},
      {{{"host", "x"}, {"port", -1}}, "port"},
      {{{"host", "x"}, {"port", "22005"}}, "port"},
      {{{"host", 5}, {"port", "bad"}}, "host"}, // the first failing key decides
      {{{"host", "x"}, {"port", 0}}, ""},
      {{{"host", "x"}, {"port", 65535}}, ""},
  };
  // Atomic because the job can still be running on another thread when the command has already
  // answered.
  std::atomic<int> started{0};
  brenvo::set_play_job([&](shell::App&, std::string, uint16_t, brenvo::CancelToken) { ++started; });
  auto answers = call("play_launch", {{"host", "x"}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].second, port_missing);
  for (auto& c : cases) {
    auto a = call("play_launch", c.args);
    ASSERT_EQ(a.size(), 1u) << c.args.dump();
    if (c.key.empty()) {
      EXPECT_TRUE(a[0].first) << c.args.dump();
      EXPECT_EQ(a[0].second, "null");
    } else {
      EXPECT_FALSE(a[0].first) << c.args.dump();
      EXPECT_NE(a[0].second.find("invalid args `" + c.key + "` for command `play_launch`: "),
                std::string::npos)
          << a[0].second;
    }
  }
  const auto until = std::chrono::steady_clock::now() + fake::kHang;
  // The answer does not wait for the job, so the starts are polled for. Exactly two are expected,
  // one for each accepted row; a refused call that started the job anyway would push the count
  // past that if it ran in time.
  while (started < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started.load(), 2);
  // The installed job refers to the local counter, so it must be gone before this function
  // returns.
  brenvo::set_play_job(nullptr);
}

TEST_F(DispatchTest, BytesPayloadIsRefusedOnTheFirstKey) {
  CapturedCall c("play_launch", nullptr);
  c.call.payload.is_bytes = true;
  c.call.payload.bytes = "raw";
  ASSERT_TRUE(brenvo::dispatch_command(app, c.call));
  // Read with no wait: the refusal has to be there by the time dispatch returns.
  ASSERT_EQ(c.got().size(), 1u);
  EXPECT_EQ(c.got()[0].second,
            "\"invalid args `host` for command `play_launch`: command play_launch expected a value "
            "for key host but the IPC call used a bytes payload\"");
}

TEST_F(DispatchTest, OptionalTextReading) {
  // A missing key and an explicit null both read as no value, without an error. A number is an
  // error and is not turned into text.
  struct Case {
    shell::json args;
    bool ok;
    std::optional<std::string> value;
  } cases[] = {
      {shell::json::object(), true, std::nullopt},
      {{{"url", nullptr}}, true, std::nullopt},
      {{{"url", "http://a"}}, true, "http://a"},
      {{{"url", 5}}, false, std::nullopt},
  };
  for (auto& c : cases) {
    shell::Payload p;
    p.value = c.args;
    brenvo::ArgReader r("news_fetch", p, app);
    auto v = r.optional_text("url");
    // An assertion rather than an expectation, because the lines below read the value or the error
    // according to this outcome.
    ASSERT_EQ(v.ok(), c.ok) << c.args.dump();
    if (c.ok)
      EXPECT_EQ(*v, c.value);
    else
      EXPECT_EQ(v.error().rfind("invalid args `url` for command `news_fetch`: ", 0), 0u);
  }
}

TEST_F(DispatchTest, TaskCommandAnswersOnceOffTheDispatchThread) {
  std::thread::id body_thread;
  // A registry accepts just the names it was built with, so the test command must be listed here
  // before it can be added.
  CommandRegistry registry{"test_task_echo"};
  ASSERT_TRUE(registry.add("test_task_echo",
                           Command{RunMode::Task, [&](CommandContext& c) -> Result<std::string> {
                                     // Stored before the argument is read, so the refused first
                                     // call records its thread too. The test reads it only after
                                     // that call has answered.
                                     body_thread = std::this_thread::get_id();
                                     auto t = c.args.text("text");
                                     if (!t)
                                       return brenvo::err(t.error());
                                     return brenvo::to_answer(shell::json(*t));
                                   }}));
  auto bad = call_in(registry, "test_task_echo", {{"text", 1}});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_FALSE(bad[0].first);
  EXPECT_NE(body_thread, std::this_thread::get_id());
  auto good = call_in(registry, "test_task_echo", {{"text", "привет"}});
  ASSERT_EQ(good.size(), 1u);
  // The answer is the JSON text itself: quotes included, Cyrillic as plain UTF-8 and not as
  // escapes.
  EXPECT_EQ(good[0].second, "\"привет\"");
}

TEST_F(DispatchTest, CancelReachesOnlyTheNewestTokenOfItsSlot) {
  std::vector<brenvo::CancelToken> tokens;
  // Guards the token list, which the jobs fill from their own threads while the test polls it.
  std::mutex mu;
  brenvo::set_play_job([&](shell::App&, std::string, uint16_t, brenvo::CancelToken t) {
    std::lock_guard<std::mutex> lock(mu);
    tokens.push_back(t);
  });
  auto flags = app.state<brenvo::Flags>();
  // Cancel before any start changes nothing.
  EXPECT_EQ(call("play_cancel", shell::json::object())[0].second, "null");
  // The cancel is answered as a success, but it must not create a token that a later launch could
  // find already set.
  EXPECT_FALSE(flags->play.token.has_value());

  call("play_launch", {{"host", "h"}, {"port", 1}});
  call("play_launch", {{"host", "h"}, {"port", 2}});
  for (const auto until = std::chrono::steady_clock::now() + fake::kHang;
       std::chrono::steady_clock::now() < until;) {
    {
      // Held for the size check alone and released before the sleep; otherwise a job would be
      // blocked from adding its token for most of the wait.
      std::lock_guard<std::mutex> lock(mu);
      if (tokens.size() == 2)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(tokens.size(), 2u);
  // Install and play have separate slots, so cancelling one must leave both play tokens unset.
  call("install_cancel", shell::json::object());
  EXPECT_FALSE(tokens[0]->load());
  EXPECT_FALSE(tokens[1]->load());
  call("play_cancel", shell::json::object());
  // Each launch must get a token of its own. If the two shared one, cancelling the newer launch
  // would also stop the older.
  EXPECT_EQ(tokens[0] == tokens[1], false);
  // The jobs ran in either order; exactly the token in the slot is set.
  auto in_slot = *flags->play.token;
  for (auto& t : tokens)
    EXPECT_EQ(t->load(), t == in_slot);
  brenvo::set_play_job(nullptr);
}

TEST_F(DispatchTest, JobWithoutItsModuleIsRefusedAndLeavesTheSlot) {
  brenvo::set_install_job(nullptr);
  // With no job to run, the start is refused. The slot must stay empty too, or the install would
  // look as if it were under way.
  auto a = call("install_start", shell::json::object());
  ASSERT_EQ(a.size(), 1u);
  EXPECT_FALSE(a[0].first);
  EXPECT_FALSE(app.state<brenvo::Flags>()->install.token.has_value());
}

// A refused registration leaves the registry as it was: nothing is overwritten,
// and the first refusal is what start-up sees.
TEST_F(DispatchTest, RegistryRefusesNamesOffTheListAndNamesTaken) {
  const std::string off_list = "is not one of the channel's names";
  const std::string taken = "is registered twice";
  // The first two lists run in parallel: refusals[i] is the exact message expected for adds[i].
  // The last field is what the registry as a whole reports afterwards, which stays at the first
  // refusal however many follow.
  struct Case {
    std::vector<std::string> adds;     // in this order; the i-th answers "i"
    std::vector<std::string> refusals; // per add, "" when accepted
    std::string first;                 // status() afterwards
  } cases[] = {
      {{"a", "b"}, {"", ""}, ""},
      {{"c"}, {"command `c` " + off_list}, "command `c` " + off_list},
      {{""}, {"command `` " + off_list}, "command `` " + off_list},
      {{"A"}, {"command `A` " + off_list}, "command `A` " + off_list},
      {{"a", "a"}, {"", "command `a` " + taken}, "command `a` " + taken},
      {{"x", "b", "b"},
       {"command `x` " + off_list, "", "command `b` " + taken},
       "command `x` " + off_list},
      {{"a", "a", "y"},
       {"", "command `a` " + taken, "command `y` " + off_list},
       "command `a` " + taken},
  };
  for (const auto& c : cases) {
    CommandRegistry registry{"a", "b"};
    // Holds the answer of the accepted add for each name. For the row that adds "a" twice, the
    // bodies answer "0" and "1"; the second is refused, so calling "a" must still give "0".
    std::map<std::string, std::string> first_answer;
    for (size_t i = 0; i < c.adds.size(); ++i) {
      const std::string answer = std::to_string(i);
      brenvo::Status s = registry.add(
          c.adds[i], Command{RunMode::Main,
                             [answer](CommandContext&) -> Result<std::string> { return answer; }});
      if (c.refusals[i].empty()) {
        EXPECT_TRUE(s) << c.adds[i] << ": " << s.error();
        first_answer.emplace(c.adds[i], answer);
      } else {
        ASSERT_FALSE(s) << c.adds[i];
        EXPECT_EQ(s.error(), c.refusals[i]);
      }
    }
    brenvo::Status status = registry.status();
    EXPECT_EQ(status.ok(), c.first.empty());
    if (!status) {
      EXPECT_EQ(status.error(), c.first);
    }
    // Goes through refused and never added names as well as accepted ones, so a refused add that
    // still left an entry behind is caught by both contains and dispatch.
    for (const std::string name : {"a", "b", "c", "x", "y", "", "A"}) {
      bool handled = false;
      auto answers = call_in(registry, name, shell::json::object(), &handled);
      auto it = first_answer.find(name);
      EXPECT_EQ(registry.contains(name), it != first_answer.end()) << name;
      EXPECT_EQ(handled, it != first_answer.end()) << name;
      if (it != first_answer.end()) {
        ASSERT_EQ(answers.size(), 1u) << name;
        EXPECT_EQ(answers[0].second, it->second) << name;
      }
    }
  }
}

TEST_F(DispatchTest, CoreRegistrationIsAcceptedAndKeepsToTheNames) {
  brenvo::Status registered = brenvo::register_core_commands();
  ASSERT_TRUE(registered) << registered.error();
  const std::set<std::string_view> list(brenvo::kCommandNames.begin(), brenvo::kCommandNames.end());
  const auto names = brenvo::core_registry().names();
  EXPECT_FALSE(names.empty());
  for (const auto& name : names)
    EXPECT_TRUE(list.contains(name)) << name;
  // Again: nothing is registered twice, so nothing is refused.
  EXPECT_TRUE(brenvo::register_core_commands());
  // Compares the whole list of names, so a repeat that dropped or added one would show even though
  // it reported success.
  EXPECT_EQ(brenvo::core_registry().names(), names);
}

// A body that blocks (a dialog, the network, a disk walk) must run as a task:
// on the main thread every window would wait for it.
TEST_F(DispatchTest, EachCommandRunsWhereItMust) {
  // Compared as a whole map, so a command missing from the registry, a new one not entered here
  // and a changed mode each fail the test. Adding a command means choosing its mode here.
  const std::map<std::string, std::string> want = {
      {"account_get", "main"},
      {"app_open_url", "main"},
      {"app_update_check", "task"},
      {"app_update_install", "task"},
      {"app_version", "main"},
      {"cache_clear", "main"},
      {"cache_size", "main"},
      {"dirudoz_ai_start", "task"},
      {"dirudoz_ai_stop", "task"},
      {"dirudoz_ai_ask", "task"},
      {"dirudoz_ai_chat_load", "main"},
      {"dirudoz_ai_chat_save", "main"},
      {"dirudoz_ai_index", "task"},
      {"dirudoz_load", "main"},
      {"dirudoz_memory_clean", "task"},
      {"dirudoz_memory_info", "main"},
      {"dirudoz_open_tab", "task"},
      {"dirudoz_capture_pause", "main"},
      {"dirudoz_prefs", "main"},
      {"dirudoz_screenshot_cancel", "main"},
      {"dirudoz_screenshot_capture", "task"},
      {"dirudoz_screenshot_copy", "files, always"},
      {"dirudoz_screenshot_default_path", "main"},
      {"dirudoz_screenshot_delete", "files, always"},
      {"dirudoz_screenshot_list", "files"},
      {"dirudoz_screenshot_monitors", "main"},
      {"dirudoz_screenshot_open_file", "main"},
      {"dirudoz_screenshot_open_folder", "main"},
      {"dirudoz_screenshot_pick_folder", "task"},
      {"dirudoz_screenshot_preview", "files"},
      {"dirudoz_screenshot_save", "main"},
      {"dirudoz_screenshot_thumb", "files"},
      {"dirudoz_set_prefs", "main"},
      {"dirudoz_toggle", "task"},
      {"dirudoz_update", "task"},
      {"donate_check_player", "task"},
      {"donate_create", "task"},
      {"files_verify", "main"},
      {"game_detect", "main"},
      {"game_pick_folder", "task"},
      {"install_cancel", "main"},
      {"install_start", "main"},
      {"logs_export", "task"},
      {"logs_read", "task"},
      {"logs_report", "task"},
      {"logs_summary", "task"},
      {"news_fetch", "task"},
      {"play_cancel", "main"},
      {"play_launch", "main"},
      {"server_status", "task"},
      {"settings_get", "main"},
      {"settings_set", "main"},
      {"social_fetch", "task"},
      {"window_close", "main"},
      {"window_hide_to_tray", "main"},
      {"window_is_maximized", "main"},
      {"window_minimize", "main"},
      {"window_toggle_maximize", "main"},
  };
  std::map<std::string, std::string> got;
  // The names come from the same registry, so mode_of is dereferenced without a check. A mode
  // without a case below would leave its name out of the result and fail the comparison.
  for (const auto& name : brenvo::core_registry().names())
    switch (*brenvo::core_registry().mode_of(name)) {
    case RunMode::Main:
      got[name] = "main";
      break;
    case RunMode::Task:
      got[name] = "task";
      break;
    case RunMode::Files:
      got[name] = "files";
      break;
    case RunMode::FilesAlways:
      got[name] = "files, always";
      break;
    }
  EXPECT_EQ(got, want);
}

// The order port, host, on, note, flags is neither alphabetical nor the order of the payloads
// below, so the field named in a refusal shows which order the binder followed.
struct ProbeArgs {
  uint16_t port = 0;
  std::string host;
  bool on = false;
  std::optional<std::string> note;
  std::shared_ptr<brenvo::Flags> flags;
};

// Echoes what was bound, so a value put in the wrong field shows in the answer. A note that was
// not given appears as "-"; flags is not echoed, as its presence is tested through the refusal.
Result<std::string> probe(CommandContext&, const ProbeArgs& a) {
  return brenvo::to_answer(shell::json::array({a.port, a.host, a.on, a.note ? *a.note : "-"}));
}

Result<std::string> plain(CommandContext&) { return std::string("\"plain\""); }

// Fields are read in the order they are declared, not in the payload's or the
// alphabet's order, and the first one that fails is the answer.
TEST_F(DispatchTest, BinderReadsFieldsInDeclaredOrder) {
  using brenvo::field;
  namespace arg = brenvo::arg;
  CommandRegistry registry{"probe", "plain"};
  ASSERT_TRUE(registry.add(
      "probe", RunMode::Main, probe, field<&ProbeArgs::port>("port", arg::port),
      field<&ProbeArgs::host>("host", arg::text), field<&ProbeArgs::on>("on", arg::flag),
      field<&ProbeArgs::note>("note", arg::optional_text),
      field<&ProbeArgs::flags>("flags", arg::state<brenvo::Flags>)));
  ASSERT_TRUE(registry.add("plain", RunMode::Main, plain));
  const std::string pre = "\"invalid args `";
  // Rows with several bad values show where reading stops. With on "x", host 1 and port 1, the
  // port is good, host fails and is named, and on is never reached. With note 5 and no Flags state
  // the note is named, because the state is read last; once the note is left out, the missing
  // state becomes the answer.
  struct Case {
    shell::json args;
    bool managed; // the Flags state is there
    std::pair<bool, std::string> want;
  } cases[] = {
      {shell::json::object(),
       true,
       {false, pre + "port` for command `probe`: command probe missing required key port\""}},
      {{{"host", 1}, {"port", "x"}},
       true,
       {false, pre + "port` for command `probe`: invalid type: string \\\"x\\\", expected u16\""}},
      {{{"on", "x"}, {"host", 1}, {"port", 1}},
       true,
       {false, pre + "host` for command `probe`: invalid type: integer `1`, expected a string\""}},
      {{{"port", 1}, {"host", "h"}, {"on", "x"}, {"note", 5}},
       true,
       {false,
        pre + "on` for command `probe`: invalid type: string \\\"x\\\", expected a boolean\""}},
      {{{"port", 1}, {"host", "h"}, {"on", true}, {"note", 5}},
       false,
       {false, pre + "note` for command `probe`: invalid type: integer `5`, expected a string\""}},
      {{{"port", 1}, {"host", "h"}, {"on", true}},
       false,
       {false, "\"state not managed for field `flags` on command `probe`. You must call "
               "`.manage()` before using this command\""}},
      {{{"port", 2}, {"host", "h"}, {"on", true}}, true, {true, R"([2,"h",true,"-"])"}},
      {{{"port", 3}, {"host", ""}, {"on", false}, {"note", "n"}},
       true,
       {true, R"([3,"",false,"n"])"}},
  };
  // An app with no Flags state, for the rows where managed is false.
  FakeApp bare;
  for (const auto& c : cases) {
    CapturedCall captured("probe", c.args);
    ASSERT_TRUE(registry.dispatch(c.managed ? static_cast<shell::App&>(app) : bare, captured.call));
    auto answers = captured.got();
    ASSERT_EQ(answers.size(), 1u) << c.args.dump();
    EXPECT_EQ(answers[0], c.want) << c.args.dump();
  }
  // A command without fields never looks at its payload.
  CapturedCall bytes("plain", nullptr);
  // The same kind of payload that play_launch refuses at its first key; with no key to read, there
  // is nothing to refuse.
  bytes.call.payload.is_bytes = true;
  ASSERT_TRUE(registry.dispatch(bare, bytes.call));
  EXPECT_EQ(bytes.got(), (Answers{{true, "\"plain\""}}));
}

} // namespace

namespace {

// A page that has gone gets nothing started for it on the file lane: what
// it would only have shown is dropped unstarted and its call still ends
// (with the shell's "gave no answer", which no page reads), while the
// player's own act still happens.
TEST_F(DispatchTest, FileWorkOfAGonePageNeverStarts) {
  CommandRegistry registry{"look", "act"};
  // Atomic because the bodies count on the file lane while the test reads from its own thread.
  std::atomic<int> looked{0}, acted{0};
  registry.add("look", Command{RunMode::Files, [&](CommandContext&) -> Result<std::string> {
                                 ++looked;
                                 return std::string("1");
                               }});
  registry.add("act", Command{RunMode::FilesAlways, [&](CommandContext&) -> Result<std::string> {
                                ++acted;
                                return std::string("2");
                              }});
  // The second round, with the page still there, is the control: it shows that the missing start
  // in the first round comes from the flag and not from a command that never runs.
  for (bool gone : {true, false}) {
    SCOPED_TRACE(gone);
    looked = acted = 0;
    auto flag = std::make_shared<std::atomic<bool>>(gone);
    std::map<std::string, std::shared_future<std::pair<bool, std::string>>> answers;
    for (const char* name : {"look", "act"}) {
      // Shared with the reply, which can be called after this loop iteration has ended. A second
      // answer would make set_value throw, so the promise also guards against answering twice.
      auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
      answers[name] = answered->get_future().share();
      shell::Call call;
      call.name = name;
      call.gone = flag;
      call.reply = shell::page_reply(std::string("command ") + name,
                                     [answered](bool ok, std::string&& v) {
                                       answered->set_value({ok, v});
                                     });
      // Dispatch accepts the call even when the page has gone; the work is dropped later, and the
      // reply still has to come.
      ASSERT_TRUE(registry.dispatch(app, call));
    }
    // Both calls must have ended before the counters are read, otherwise a body that had yet to
    // start would pass for one that was dropped.
    for (auto& [name, a] : answers)
      ASSERT_EQ(a.wait_for(fake::kHang), std::future_status::ready) << name;
    EXPECT_EQ(looked, gone ? 0 : 1);
    EXPECT_EQ(acted, 1);
    using P = std::pair<bool, std::string>;
    // The shell builds this text from the label given to page_reply, here "command look", and it
    // arrives as a JSON string with its quotes.
    const P look_want = gone ? P{false, "\"command look gave no answer\""} : P{true, "1"};
    EXPECT_EQ(answers["look"].get(), look_want);
    EXPECT_EQ(answers["act"].get(), (P{true, "2"}));
  }
}

} // namespace
