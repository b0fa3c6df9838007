// The engine both backends share: the order of run() and the handling of a
// page's message, driven through a backend of test doubles.
#include "shell/built_answer.h"
#include "shell/engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/fake_app.h"

namespace {

using shell::json;

// A backend whose platform work is a list of what it was asked to do.
class StepEngine final : public shell::Engine {
public:
  // The third argument is the app's argument list; the setup hook in RunSetup reads its first
  // entry back through args(), so a run leaves the step "setup engine-test".
  StepEngine(shell::Assembly& a, const shell::AppContext& c) : Engine(a, c, {"engine-test"}) {}

  std::shared_ptr<shell::Window> get_window(const std::string&) override { return nullptr; }
  brenvo::Result<std::shared_ptr<shell::Window>>
  create_window(const shell::WindowConfig& cfg) override {
    // The step is recorded before the refusal is checked, so a window that fails still shows in
    // steps: the "window" case below expects "window overlay" although that window was never made.
    steps.push_back("window " + cfg.label);
    // Empty by default, which matches neither "main" nor "overlay", so nothing is refused unless a
    // test names a label.
    if (cfg.label == refused_window)
      return brenvo::err("no room");
    // Converted to the base pointer first, so the Result receives exactly its value type.
    return std::shared_ptr<shell::Window>(std::make_shared<fake::FakeWindow>(cfg.label));
  }
  void emit(const std::string&, const shell::ordered_json&) override {}
  // Runs the work at once on the caller's stack. There is no loop to drain in these tests, so
  // whatever the engine posts is done before the posting call returns.
  void post(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
  brenvo::Status create_tray(const shell::TraySpec&) override { return {}; }
  shell::Dialogs& dialogs() override { return dialogs_; }

  std::vector<std::string> steps;
  // The default value counts as success; a test puts an error here to make open_impl() fail.
  brenvo::Status open_result;
  std::string refused_window;
  int code = 0;

protected:
  brenvo::Status open_impl() override {
    // Recorded before the result is returned, so a failed open still leaves "open" as the first
    // step.
    steps.push_back("open");
    return open_result;
  }
  int loop_impl() override {
    steps.push_back("loop");
    return code;
  }
  void close_impl() override { steps.push_back("close"); }

private:
  fake::FakeDialogs dialogs_;
};

// Two managed states, two windows and a setup hook, each leaving a step.
struct RunSetup {
  shell::Assembly assembly;
  shell::AppContext context;

  // The cast is unchecked: these hooks may only run under a StepEngine, which holds the list of
  // steps.
  static void step(shell::App& app, std::string what) {
    static_cast<StepEngine&>(app).steps.push_back(std::move(what));
  }
  RunSetup() {
    assembly.managed.push_back([](shell::App& app) { step(app, "managed 1"); });
    assembly.managed.push_back([](shell::App& app) { step(app, "managed 2"); });
    assembly.setup = [](shell::App& app) -> brenvo::Status {
      // Uses at(), so an engine built without arguments would throw here rather than read past the
      // end.
      step(app, "setup " + app.args().at(0));
      return {};
    };
    shell::WindowConfig main, overlay;
    main.label = "main";
    overlay.label = "overlay";
    // The order of this list is the order in which the windows are expected to be created.
    context.windows = {main, overlay};
  }
};

TEST(EngineRun, BringsTheAppUpInOrderAndReturnsTheLoopsCode) {
  RunSetup s;
  StepEngine engine(s.assembly, s.context);
  // Neither 0 nor 1, so a run that returned a fixed code instead of the loop's would be noticed.
  engine.code = 7;
  auto result = engine.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 7);
  EXPECT_EQ(engine.steps,
            (std::vector<std::string>{"open", "managed 1", "managed 2", "window main",
                                      "window overlay", "setup engine-test", "loop", "close"}));
}

TEST(EngineRun, AFailedStepEndsTheRunAndStillClosesWhatWasOpened) {
  struct Case {
    const char* name;
    // Takes both objects because the fault may sit in the backend (open, window) or in the
    // program's own hooks (setup).
    std::function<void(StepEngine&, shell::Assembly&)> arrange;
    std::string error;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"open",
       [](StepEngine& e, shell::Assembly&) { e.open_result = brenvo::err("no display"); },
       "no display",
       {"open", "close"}},
      {"window",
       [](StepEngine& e, shell::Assembly&) { e.refused_window = "overlay"; },
       "cannot create window overlay: no room",
       {"open", "managed 1", "managed 2", "window main", "window overlay", "close"}},
      {"setup error",
       [](StepEngine&, shell::Assembly& a) {
         a.setup = [](shell::App&) -> brenvo::Status { return brenvo::err("no tray today"); };
       },
       "setup failed: no tray today",
       {"open", "managed 1", "managed 2", "window main", "window overlay", "close"}},
      {"setup throws",
       [](StepEngine&, shell::Assembly& a) {
         a.setup = [](shell::App&) -> brenvo::Status { throw std::runtime_error("boom"); };
       },
       "setup failed: boom",
       {"open", "managed 1", "managed 2", "window main", "window overlay", "close"}},
  };
  for (const auto& c : cases) {
    // Built afresh for each case: arrange changes the assembly, and steps must start empty. It is
    // declared before the engine, so it also outlives it.
    RunSetup s;
    StepEngine engine(s.assembly, s.context);
    // Runs after the engine is built, so the setup cases rely on the engine reading the caller's
    // assembly during run() and not a copy taken at construction.
    c.arrange(engine, s.assembly);
    auto result = engine.run();
    // Stops the whole test at the first case that succeeds, since error() below has a meaning only
    // for a failed result.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(engine.steps, c.steps) << c.name;
  }
}

// ---- Page messages ------------------------------------------------------------------

// One transport's view of a page, with every answer recorded.
class TestLink final : public shell::PageLink {
public:
  explicit TestLink(std::string label, bool local = true)
      : label_(std::move(label)), local_(local) {}

  const std::string& label() const override { return label_; }
  bool local_page() const override { return local_; }
  std::span<const shell::Builtin> builtins() const override { return carried; }
  shell::Reply reply(const std::string& what) override {
    whats.push_back(what);
    // The answer function keeps a pointer to this link, so the link must outlive every Reply it
    // hands out, copies included.
    return shell::Reply([this](bool ok, const std::string& v) { answers.emplace_back(ok, v); });
  }
  // Three outcomes: no "bytes" key gives an empty optional, and the command gets its "args"; a
  // text such as "raw" gives those bytes; the text "bad", or a value that is not a text, gives an
  // error that becomes the page's answer.
  brenvo::Result<std::optional<std::string>> bytes(const shell::PageMessage& msg) override {
    if (!msg.has("bytes"))
      return std::optional<std::string>();
    if (auto text = msg.text("bytes"); text && *text != "bad")
      return std::optional<std::string>(*text);
    return brenvo::err("bytes refused");
  }
  // Handed out by reference: the engine adds and removes the page's subscriptions directly in this
  // set.
  std::set<std::string>& events() override { return events_; }
  // Only notes the call and sends no answer; the "null" the page gets comes from the engine.
  // "listen" and "unlisten" do not arrive here, as the engine settles them through events().
  void run_builtin(const shell::Builtin& b) override { ran.push_back(std::string(b.cmd)); }
  // Returning true means the verb was taken and answered here; false leaves the message to the
  // engine, which answers that the cmd is unknown. The value passed to resolve() is JSON text,
  // hence the inner quotes.
  bool own_verb(const shell::PageMessage&, const std::string& cmd) override {
    if (cmd != "tray")
      return false;
    reply(cmd).resolve("\"pressed\"");
    return true;
  }

  // Public so that a test can shorten it. builtins() returns a view into this vector, so change it
  // only between messages.
  std::vector<shell::Builtin> carried{shell::kListen, shell::kUnlisten, shell::kStartDragging};
  std::vector<std::string> whats;
  std::vector<std::pair<bool, std::string>> answers;
  std::vector<std::string> ran;
  std::set<std::string> events_;

private:
  std::string label_;
  bool local_;
};

struct PageTest : ::testing::Test {
  shell::Assembly assembly;
  shell::AppContext context;
  std::vector<shell::Call> calls;
  // Declared last, so it is destroyed before the assembly and context it was built from.
  std::unique_ptr<StepEngine> engine;

  void SetUp() override {
    // Every grant names only the window "main"; a link with another label shows the refusal.
    context.grants = {{"event", "listen", {"main"}, true},
                      {"event", "unlisten", {"main"}, true},
                      {"window", "start_dragging", {"main"}, true}};
    // The three ways a command can end: an exception becomes "command throws failed: boom", false
    // becomes "Command nope not found", and true means the call was taken and answered.
    assembly.command = [this](shell::App&, shell::Call& call) {
      if (call.name == "throws")
        throw std::runtime_error("boom");
      if (call.name != "echo")
        return false;
      calls.push_back(call);
      // Echoes the label the engine put in the call, which lets a test see which window the
      // program believes is calling.
      call.reply.resolve(json{{"label", call.window_label}}.dump());
      return true;
    };
    engine = std::make_unique<StepEngine>(assembly, context);
  }
  // The one answer a message got.
  std::pair<bool, std::string> send(TestLink& link, const json& msg) {
    // Goes through text and the real parser, as a page's message would. A json object cannot hold
    // one key twice, so the duplicate-key test writes its text by hand.
    auto parsed = shell::PageMessage::parse(msg.dump());
    EXPECT_TRUE(parsed);
    // Exactly one more answer must arrive before page_message() returns; this works because the
    // command above resolves within the call. With no answer, an empty pair is returned instead of
    // reading back() of a possibly empty list.
    size_t before = link.answers.size();
    engine->page_message(*parsed, link);
    EXPECT_EQ(link.answers.size(), before + 1) << msg.dump();
    return link.answers.size() > before ? link.answers.back() : std::pair<bool, std::string>{};
  }
  // dump() adds the quotes and escapes, so a message that itself quotes a window's name compares
  // equal to the JSON text the page receives.
  static std::pair<bool, std::string> refused(const std::string& text) {
    return {false, json(text).dump()};
  }
};

TEST_F(PageTest, InvokeReachesTheProgramAsTheLinksWindow) {
  TestLink link("overlay");
  // The label the page claims is ignored.
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", "echo"}, {"label", "main"}}),
            (std::pair<bool, std::string>{true, R"({"label":"overlay"})"}));
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", "echo"}, {"args", {{"a", 1}}}}).first, true);
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", "echo"}, {"bytes", "raw"}}).first, true);
  ASSERT_EQ(calls.size(), 3u);
  // A message without "args" reaches the command as an empty object, not as null.
  EXPECT_EQ(calls[0].payload.value, json::object());
  EXPECT_FALSE(calls[0].payload.is_bytes);
  EXPECT_EQ(calls[1].payload.value, (json{{"a", 1}}));
  EXPECT_TRUE(calls[2].payload.is_bytes);
  EXPECT_EQ(calls[2].payload.bytes, "raw");
  EXPECT_EQ(link.whats, (std::vector<std::string>{"command echo", "command echo", "command echo"}));
}

TEST_F(PageTest, InvokeThatCannotRunIsAnsweredWithItsCause) {
  TestLink link("main");
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", "nope"}}), refused("Command nope not found"));
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", "throws"}}),
            refused("command throws failed: boom"));
  EXPECT_EQ(send(link, {{"cmd", "invoke"}}), refused("invoke needs a text \"name\""));
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", ""}}), refused("invoke needs a text \"name\""));
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", "echo"}, {"bytes", "bad"}}),
            refused("bytes refused"));
  // Neither the missing name nor the refused bytes let the command run: an error is answered
  // before the program is called.
  EXPECT_TRUE(calls.empty());
  // A program with no command handler at all gives the same answer as an unknown name.
  assembly.command = nullptr;
  EXPECT_EQ(send(link, {{"cmd", "invoke"}, {"name", "echo"}}), refused("Command echo not found"));
}

TEST_F(PageTest, BuiltinsRunOnlyUnderAGrantForTheWindow) {
  // The third link carries the granted label "main" but is not a local page, so it shows that the
  // label alone does not earn the grant.
  TestLink main("main"), other("other"), remote("main", false);
  EXPECT_EQ(send(main, {{"cmd", "listen"}, {"event", "a"}}),
            (std::pair<bool, std::string>{true, "null"}));
  send(main, {{"cmd", "listen"}, {"event", "b"}});
  send(main, {{"cmd", "unlisten"}, {"event", "a"}});
  // "a" was added and then removed, "b" only added, so one subscription is left.
  EXPECT_EQ(main.events_, (std::set<std::string>{"b"}));
  EXPECT_EQ(send(main, {{"cmd", "drag"}}), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(main.ran, (std::vector<std::string>{"drag"}));

  EXPECT_EQ(send(other, {{"cmd", "listen"}, {"event", "a"}}),
            refused("event.listen is not allowed on window \"other\""));
  EXPECT_EQ(send(other, {{"cmd", "drag"}}),
            refused("window.start_dragging is not allowed on window \"other\""));
  EXPECT_EQ(send(remote, {{"cmd", "listen"}, {"event", "a"}}),
            refused("event.listen is not allowed on window \"main\""));
  EXPECT_TRUE(other.events_.empty());
  EXPECT_TRUE(remote.events_.empty());
  EXPECT_TRUE(other.ran.empty());

  // The window holds the grant here, so what is refused is the argument: missing in the first
  // message, a number in the second.
  EXPECT_EQ(send(main, {{"cmd", "listen"}}), refused("listen needs a text \"event\""));
  EXPECT_EQ(send(main, {{"cmd", "unlisten"}, {"event", 5}}),
            refused("unlisten needs a text \"event\""));
  EXPECT_EQ(main.whats.back(), "unlisten");
}

TEST_F(PageTest, WhatTheTransportDoesNotCarryIsUnknown) {
  TestLink link("main");
  // Without start_dragging in the carried list "drag" is unknown, even though "main" holds a grant
  // for it.
  link.carried = {shell::kListen, shell::kUnlisten};
  EXPECT_EQ(send(link, {{"cmd", "drag"}}), refused("unknown cmd \"drag\""));
  EXPECT_TRUE(link.ran.empty());
  EXPECT_EQ(send(link, {{"cmd", "tray"}}), (std::pair<bool, std::string>{true, "\"pressed\""}));
  EXPECT_EQ(send(link, {{"cmd", "nope"}}), refused("unknown cmd \"nope\""));
  EXPECT_EQ(send(link, {{"name", "echo"}}), refused("unknown cmd \"\""));
  // With no usable cmd to name, the reply is labelled "message".
  EXPECT_EQ(link.whats.back(), "message");
}

// A key given twice inside the arguments reaches the command as a pointer
// into them, so that a record decoder can refuse it; the value keeps the last.
TEST_F(PageTest, InvokeTellsTheCommandWhichArgumentKeysCameTwice) {
  TestLink link("main");
  auto msg = shell::PageMessage::parse(
      R"({"cmd":"invoke","name":"echo","name":"echo","args":{"lines":[{"id":1,"text":"a","text":"b"}]}})");
  ASSERT_TRUE(msg);
  engine->page_message(*msg, link);
  ASSERT_EQ(calls.size(), 1u);
  // The pointer starts at "args", not at the whole message, and the repeated top-level "name" is
  // not listed.
  EXPECT_EQ(calls[0].payload.duplicates, std::set<std::string>{"/lines/0/text"});
  EXPECT_EQ(calls[0].payload.value["lines"][0]["text"], "b");
}

TEST(PageMessage, OnlyAJsonObjectIsAMessage) {
  // Nothing at all, valid JSON of other kinds, and an object cut short all get the same error.
  for (const char* text : {"", "[]", "\"invoke\"", "{\"cmd\":", "null"}) {
    auto msg = shell::PageMessage::parse(text);
    ASSERT_FALSE(msg) << text;
    EXPECT_EQ(msg.error(), "a message is one JSON object");
  }
  auto msg = shell::PageMessage::parse(R"({"cmd":"invoke","name":5,"event":"e"})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->cmd(), "invoke");
  // A value of the wrong type reads as absent, just like a missing key, while a missing cmd reads
  // as the empty text.
  EXPECT_EQ(msg->text("name"), std::nullopt);
  EXPECT_EQ(msg->text("event"), "e");
  EXPECT_EQ(shell::PageMessage::parse("{}")->cmd(), "");
}

// ---- Answers ------------------------------------------------------------------------

TEST(PageReply, AnswersOnceWithJsonText) {
  std::vector<std::pair<bool, std::string>> sent;
  auto sink = [&](bool ok, const std::string& v) { sent.emplace_back(ok, v); };
  {
    shell::Reply r = shell::page_reply("command x", sink);
    shell::Reply copy = r;
    // Copies share one answer: the first to settle wins and returns true, and the other then
    // returns false and sends nothing. An empty value goes out as "null".
    EXPECT_TRUE(copy.resolve(""));
    EXPECT_FALSE(r.reject_text("late"));
  }
  // A value that is not JSON turns a success into an error; the valid JSON given to reject() next
  // passes unchanged.
  shell::page_reply("command x", sink).resolve("{oops");
  shell::page_reply("command x", sink).reject("{\"why\":1}");
  EXPECT_EQ(sent, (std::vector<std::pair<bool, std::string>>{
                      {true, "null"},
                      {false, "\"invalid answer JSON from command x\""},
                      {false, "{\"why\":1}"}}));
}

// What the program wrote as JSON itself goes on unchecked (checking a log of
// a megabyte costs as much as writing it); every other answer is still checked.
TEST(PageReply, OnlyABuiltAnswerSkipsTheCheck) {
  std::vector<std::pair<bool, std::string>> sent;
  auto sink = [&](bool ok, const std::string& v) { sent.emplace_back(ok, v); };
  // Not JSON, so a check shows as the error answer.
  const std::string unchecked = "{\"lines\":[";
  shell::Reply built = shell::page_reply("command x", sink);
  EXPECT_TRUE(shell::resolve_built(built, unchecked));
  // Refused because the call is already answered, although its text is valid JSON.
  EXPECT_FALSE(shell::resolve_built(built, "[2]"));
  EXPECT_FALSE(shell::answer_built); // said for that one answer only
  shell::page_reply("command x", sink).resolve(unchecked);
  // A rejection is checked too, so the same broken text is replaced by the error here.
  shell::page_reply("command x", sink).reject(unchecked);
  EXPECT_EQ(sent, (std::vector<std::pair<bool, std::string>>{
                      {true, unchecked},
                      {false, "\"invalid answer JSON from command x\""},
                      {false, "\"invalid answer JSON from command x\""}}));
}

// An answer of megabytes (a preview, a log) reaches the transport as the
// very buffer the command made: moved, never copied on its way.
TEST(PageReply, ALargeAnswerIsMovedToTheTransport) {
  // Four MiB of text plus two quotes, far beyond what a string can hold inside itself, so a move
  // keeps the buffer's address and a copy would change it.
  std::string answer = "\"" + std::string(4u << 20, 'x') + "\"";
  const char* made = answer.data();
  const char* got = nullptr;
  shell::page_reply("command x", [&](bool ok, std::string&& v) {
    EXPECT_TRUE(ok);
    std::string kept = std::move(v);
    // Only the address is kept for comparison; the buffer itself goes when this function returns,
    // so it must not be read through this pointer.
    got = kept.data();
  }).resolve(std::move(answer));
  EXPECT_EQ(got, made);
  // The frame around it is built in one buffer with the transport's head.
  const std::string frame =
      shell::answer_frame(true, "[1]", nullptr, [](size_t n) { return "<" + std::to_string(n) + ">"; });
  // The head function is given the length of the frame without the head: {"ok":true,"value":[1]}
  // is 23 bytes.
  EXPECT_EQ(frame, R"(<23>{"ok":true,"value":[1]})");
}

TEST(PageReply, ADroppedCallIsStillAnswered) {
  std::vector<std::pair<bool, std::string>> sent;
  {
    shell::Reply r = shell::page_reply(
        "listen", [&](bool ok, const std::string& v) { sent.emplace_back(ok, v); });
    // Both copies go out of scope unanswered, yet the page gets a single error, not one for each
    // copy.
    shell::Reply copy = r;
  }
  EXPECT_EQ(sent,
            (std::vector<std::pair<bool, std::string>>{{false, "\"listen gave no answer\""}}));
}

TEST(AnswerFrame, TheBridgesShapeWithTheIdInFront) {
  json id = 7;
  EXPECT_EQ(shell::answer_frame(true, "[1]", &id), R"({"id":7,"ok":true,"value":[1]})");
  EXPECT_EQ(shell::answer_frame(false, "\"no\""), R"({"ok":false,"error":"no"})");
  // A null JSON value is still an id and is written out; only a missing pointer leaves the "id"
  // member away.
  json none = nullptr;
  EXPECT_EQ(shell::answer_frame(true, "null", &none), R"({"id":null,"ok":true,"value":null})");
}

} // namespace
