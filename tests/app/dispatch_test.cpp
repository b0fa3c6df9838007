#include "core/app/dispatch.h"
#include "core/app/endpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/temp_folders.h"

using brenvo::CommandContext;
using brenvo::Result;
using fake::CapturedCall;
using fake::FakeApp;

namespace {

struct DispatchTest : ::testing::Test {
  fake::TempFolders folders;
  FakeApp app;
  void SetUp() override {
    brenvo::register_core_commands();
    app.add_window("main");
    app.manage(std::make_shared<brenvo::Flags>());
    // Commands that reach the maker's service get a closed local port, never a real host.
    brenvo::set_test_endpoints(
        R"({"apiRoot":"http://127.0.0.1:1","rageDownloadRoot":"http://127.0.0.1:1",)"
        R"("telegramWeb":"http://127.0.0.1:1","discordWeb":"http://127.0.0.1:1",)"
        R"("vkWeb":"http://127.0.0.1:1"})");
  }
  void TearDown() override { brenvo::set_test_endpoints(std::nullopt); }
  // Dispatches and waits for the (possibly late) answers.
  std::vector<std::pair<bool, std::string>> call(const std::string& name, shell::json args,
                                                 bool* handled = nullptr) {
    CapturedCall c(name, std::move(args));
    bool h = brenvo::dispatch_command(app, c.call);
    if (handled)
      *handled = h;
    for (int i = 0; i < 500 && h && c.got().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a second answer would show here
    return c.got();
  }
};

TEST_F(DispatchTest, OnlyExactNamesMatch) {
  for (const char* name :
       {"play:launch", "dirudoz_capture_lean", "PLAY_LAUNCH", "play_launch ", ""}) {
    bool handled = true;
    auto answers = call(name, shell::json::object(), &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_TRUE(answers.empty()) << name;
  }
}

TEST_F(DispatchTest, EveryRegisteredCommandIsOneOfTheNamesAndAnswersOnce) {
  std::set<std::string> names(brenvo::kCommandNames.begin(), brenvo::kCommandNames.end());
  EXPECT_EQ(names.size(), 58u);
  int registered = 0;
  for (auto name : brenvo::kCommandNames) {
    if (!brenvo::command_registered(std::string(name)))
      continue;
    ++registered;
    bool handled = false;
    auto answers = call(std::string(name), shell::json::object(), &handled);
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(answers.size(), 1u) << name;
  }
  EXPECT_GE(registered, 17);
}

TEST_F(DispatchTest, PlayLaunchArgumentRefusals) {
  const std::string port_missing =
      "\"invalid args `port` for command `play_launch`: command play_launch missing required key "
      "port\"";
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
  for (int i = 0; i < 200 && started < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(started.load(), 2);
  brenvo::set_play_job(nullptr);
}

TEST_F(DispatchTest, BytesPayloadIsRefusedOnTheFirstKey) {
  CapturedCall c("play_launch", nullptr);
  c.call.payload.is_bytes = true;
  c.call.payload.bytes = "raw";
  ASSERT_TRUE(brenvo::dispatch_command(app, c.call));
  ASSERT_EQ(c.got().size(), 1u);
  EXPECT_EQ(c.got()[0].second,
            "\"invalid args `host` for command `play_launch`: command play_launch expected a value "
            "for key host but the IPC call used a bytes payload\"");
}

TEST_F(DispatchTest, OptionalTextReading) {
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
    ASSERT_EQ(v.ok(), c.ok) << c.args.dump();
    if (c.ok)
      EXPECT_EQ(*v, c.value);
    else
      EXPECT_EQ(v.error().rfind("invalid args `url` for command `news_fetch`: ", 0), 0u);
  }
}

TEST_F(DispatchTest, TaskCommandAnswersOnceOffTheDispatchThread) {
  std::thread::id body_thread;
  brenvo::register_command("test_task_echo", {true, [&](CommandContext& c) -> Result<std::string> {
                                                body_thread = std::this_thread::get_id();
                                                auto t = c.args.text("text");
                                                if (!t)
                                                  return brenvo::err(t.error());
                                                return brenvo::to_answer(shell::json(*t));
                                              }});
  auto bad = call("test_task_echo", {{"text", 1}});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_FALSE(bad[0].first);
  EXPECT_NE(body_thread, std::this_thread::get_id());
  auto good = call("test_task_echo", {{"text", "привет"}});
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].second, "\"привет\"");
}

TEST_F(DispatchTest, CancelReachesOnlyTheNewestTokenOfItsSlot) {
  std::vector<brenvo::CancelToken> tokens;
  std::mutex mu;
  brenvo::set_play_job([&](shell::App&, std::string, uint16_t, brenvo::CancelToken t) {
    std::lock_guard<std::mutex> lock(mu);
    tokens.push_back(t);
  });
  auto flags = app.state<brenvo::Flags>();
  // Cancel before any start changes nothing.
  EXPECT_EQ(call("play_cancel", shell::json::object())[0].second, "null");
  EXPECT_FALSE(flags->play.token.has_value());

  call("play_launch", {{"host", "h"}, {"port", 1}});
  call("play_launch", {{"host", "h"}, {"port", 2}});
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (tokens.size() == 2)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(tokens.size(), 2u);
  call("install_cancel", shell::json::object());
  EXPECT_FALSE(tokens[0]->load());
  EXPECT_FALSE(tokens[1]->load());
  call("play_cancel", shell::json::object());
  EXPECT_EQ(tokens[0] == tokens[1], false);
  // The jobs ran in either order; exactly the token in the slot is set.
  auto in_slot = *flags->play.token;
  for (auto& t : tokens)
    EXPECT_EQ(t->load(), t == in_slot);
  brenvo::set_play_job(nullptr);
}

TEST_F(DispatchTest, JobWithoutItsModuleIsRefusedAndLeavesTheSlot) {
  brenvo::set_install_job(nullptr);
  auto a = call("install_start", shell::json::object());
  ASSERT_EQ(a.size(), 1u);
  EXPECT_FALSE(a[0].first);
  EXPECT_FALSE(app.state<brenvo::Flags>()->install.token.has_value());
}

} // namespace
