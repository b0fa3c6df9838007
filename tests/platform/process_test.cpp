// The launcher as a whole process: the loopback host driven by brenvo-ctl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "fakes/loopback_process.h"
#include "fakes/subprocess.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = BRENVO_BIN_DIR;

using Env = fake::Machine;
using Host = fake::LoopbackHost;

TEST(Process, ListeningLineNamesLoopbackAndToken) {
  Env env;
  Host host(env);
  ASSERT_FALSE(host.url.empty());
  // A match at offset 0 means the URL starts with this text; the port after the colon is left open
  // because the test cannot know it in advance.
  EXPECT_EQ(host.url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(host.url.find("/?token="), std::string::npos);
}

TEST(Process, SettingsAreStoredAndAnswered) {
  Env env;
  Host host(env);
  ASSERT_FALSE(host.url.empty());
  // The raw string is JSON, so its two backslashes stand for one in the path C:\G. The reply is
  // JSON again and doubles it, which the C++ literal below spells as four.
  auto r = host.ctl({"invoke", "settings_set", R"({"patch":{"gtaPath":"C:\\G"}})"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(
      r.out,
      "{\"autoLogin\":true,\"minimizeOnPlay\":true,\"lastServerId\":null,\"gtaPath\":\"C:\\\\G\","
      "\"ragePath\":null}\n");
  // The stored file holds the same five fields as the reply, but indented by two spaces and
  // without a newline at the end.
  EXPECT_EQ(fake::read_file(env.root + "/config/BRENVO/settings.json"),
            "{\n  \"autoLogin\": true,\n  \"minimizeOnPlay\": true,\n  \"lastServerId\": null,\n"
            "  \"gtaPath\": \"C:\\\\G\",\n  \"ragePath\": null\n}");
  // A separate read must give the same text as the write's answer, unset fields still being null.
  auto g = host.ctl({"invoke", "settings_get"});
  EXPECT_EQ(g.out, r.out);
}

TEST(Process, RefusalsReachTheCaller) {
  Env env;
  Host host(env);
  ASSERT_FALSE(host.url.empty());
  // The colon in place of the underscore makes this an unknown command. The refusal is a JSON
  // string on stdout, quotes included, with exit code 1.
  auto nf = host.ctl({"invoke", "play:launch"});
  EXPECT_EQ(nf.code, 1);
  EXPECT_EQ(nf.out, "\"Command play:launch not found\"\n");
  // The host is given, so the error must name port and the command it belongs to.
  auto bad = host.ctl({"invoke", "play_launch", R"({"host":"x"})"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out,
            "\"invalid args `port` for command `play_launch`: command play_launch missing required "
            "key port\"\n");
  auto bytes = host.ctl({"invoke", "--bytes", "raw", "settings_set"});
  EXPECT_EQ(bytes.code, 1);
  EXPECT_NE(bytes.out.find("used a bytes payload"), std::string::npos);
}

TEST(Process, CloseHidesAndTrayBringsBack) {
  Env env;
  Host host(env);
  ASSERT_FALSE(host.url.empty());
  auto tray = host.windows()["tray"];
  EXPECT_EQ(tray["tooltip"], "Brenvo - Лаунчер");
  // Closing the window only hides it: the process has to be alive afterwards for the tray to bring
  // the window back. Only the tray's quit ends it.
  EXPECT_EQ(host.ctl({"close", "main"}).code, 0);
  EXPECT_FALSE(host.visible("main"));
  EXPECT_TRUE(host.proc.running());
  EXPECT_EQ(host.ctl({"tray", "open"}).code, 0);
  EXPECT_TRUE(host.visible("main"));
  EXPECT_EQ(host.ctl({"tray", "quit"}).code, 0);
  // Comparing with an optional holding 0 fails both for another exit code and for a wait that
  // gives no code.
  EXPECT_EQ(host.proc.wait(fake::kHangMs), std::optional<int>(0));
}

TEST(Process, SecondStartForwardsAndQuitEndsBoth) {
  Env env;
  Host host(env);
  ASSERT_FALSE(host.url.empty());
  // The window is hidden first, so finding it visible later proves that the second start brought
  // it back.
  host.ctl({"close", "main"});
  fake::Subprocess listen({kBin + "/brenvo-ctl", "listen", "app:second_instance"},
                          host.ctl_env(), true, true);
  // The second start must wait for this line, or its event could be sent before the listener has
  // subscribed.
  ASSERT_EQ(listen.read_line(fake::kHangMs), std::optional<std::string>("subscribed"));

  // It never gets as far as a shell of its own, and says so on stderr with
  // the running host's listening line.
  fake::Subprocess second({kBin + "/brenvo-loopback", "hello"}, env.vars, true, true);
  const std::string said = second.read_rest(fake::kHangMs);
  EXPECT_EQ(second.wait(fake::kHangMs), std::optional<int>(0));
  EXPECT_EQ(said.rfind("лаунчер уже запущен", 0), 0u) << said;
  EXPECT_NE(said.find("\nlistening " + host.url + "\n"), std::string::npos) << said;
  // The line holds both secrets: only the user may read where it is kept.
  int files = 0;
  // Exactly one .loopback file must remain, so the second start has left none of its own beside
  // the host's.
  for (const auto& e : fs::directory_iterator(env.root + "/run"))
    if (e.path().extension() == ".loopback") {
      ++files;
      // The mask drops the set-id and sticky bits; what is left must be exactly read and write for
      // the owner, mode 0600.
      EXPECT_EQ(e.status().permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
  EXPECT_EQ(files, 1);
  // The payload is null even though the second start was given the argument "hello".
  EXPECT_EQ(listen.read_line(fake::kHangMs),
            std::optional<std::string>(R"({"event":"app:second_instance","payload":null})"));
  EXPECT_TRUE(host.visible("main"));

  // This start exits with 0 itself, and the running host must then end with 0 too.
  auto quit = fake::run({kBin + "/brenvo-loopback", "--quit"}, env.vars);
  EXPECT_EQ(quit.code, 0);
  EXPECT_EQ(host.proc.wait(fake::kHangMs), std::optional<int>(0));
}

TEST(Process, QuitWithoutARunningLauncherEndsAtOnce) {
  Env env;
  Host host(env, {"--quit"});
  EXPECT_EQ(host.proc.wait(fake::kHangMs), std::optional<int>(0));
}

TEST(Process, RefusedElevationStillStartsTheShell) {
  Env env;
  // This has to be set before the Host is made, because its constructor already starts the
  // process.
  env.vars["BRENVO_UNELEVATED"] = "1";
  Host host(env);
  EXPECT_FALSE(host.url.empty());
  EXPECT_TRUE(host.proc.running());
}

TEST(Process, StartRemovesTheUpdateBackup) {
  Env env;
  // The program runs from a copy in the test's own folder, so the backup can lie beside it without
  // touching the build folder.
  std::string exe = env.root + "/Launcher";
  fs::copy_file(kBin + "/brenvo-loopback", exe);
  fs::permissions(exe, fs::perms::owner_all);
  fake::write_file(exe + ".bak", "old build");
  // With --quit the host ends by itself, and the wait below makes sure its start is over before
  // the backup is looked for.
  Host host(env, {"--quit"}, exe);
  EXPECT_EQ(host.proc.wait(fake::kHangMs), std::optional<int>(0));
  EXPECT_FALSE(fake::file_exists(exe + ".bak"));
}

// A whole run's exit code with what it wrote to stdout and stderr together.
fake::RunResult run_said(std::vector<std::string> argv,
                         const std::map<std::string, std::string>& env) {
  fake::Subprocess p(std::move(argv), env, true, true);
  fake::RunResult r;
  // The output is read to its end before the wait; a child blocked on a full pipe would otherwise
  // never exit.
  r.out = p.read_rest(fake::kHangMs);
  // A wait without an exit code becomes -1, which no test here takes for an expected result.
  r.code = p.wait(fake::kHangMs).value_or(-1);
  return r;
}

TEST(Process, DesktopStartBesideTheHostSaysWhereItWent) {
  Env env;
  Host host(env);
  ASSERT_FALSE(host.url.empty());
  fake::Subprocess listen({kBin + "/brenvo-ctl", "listen", "app:second_instance"},
                          host.ctl_env(), true, true);
  ASSERT_EQ(listen.read_line(fake::kHangMs), std::optional<std::string>("subscribed"));
  // The desktop window's program shares the host's guard: it opens nothing
  // and tells which launcher took its start, and how to reach it.
  auto second = run_said({kBin + "/brenvo-launcher"}, env.vars);
  EXPECT_EQ(second.code, 0);
  // Three parts of the message are checked: its beginning, the kind of launcher that is running,
  // and the address, which must stand on a line of its own.
  EXPECT_EQ(second.out.rfind("лаунчер уже запущен для этого пользователя", 0), 0u) << second.out;
  EXPECT_NE(second.out.find("хост разработки (brenvo-loopback)"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("\nlistening " + host.url + "\n"), std::string::npos) << second.out;
  EXPECT_EQ(listen.read_line(fake::kHangMs),
            std::optional<std::string>(R"({"event":"app:second_instance","payload":null})"));
  EXPECT_EQ(host.ctl({"tray", "quit"}).code, 0);
  EXPECT_EQ(host.proc.wait(fake::kHangMs), std::optional<int>(0));
}

TEST(Process, QuitAsASecondStartSaysTheLauncherEnds) {
  Env env;
  Host host(env);
  ASSERT_FALSE(host.url.empty());
  // Neither "shows its window" nor where the host listens: it is ending.
  auto quit = run_said({kBin + "/brenvo-launcher", "x", "--quit"}, env.vars);
  EXPECT_EQ(quit.code, 0);
  EXPECT_EQ(quit.out, "лаунчер уже запущен для этого пользователя: ему передано --quit, он "
                      "завершается; этот процесс тоже завершается\n");
  EXPECT_EQ(host.proc.wait(fake::kHangMs), std::optional<int>(0));
}

TEST(Process, HostsMode) {
  Env env;
  std::string hosts = env.root + "/system/drive_c/Windows/System32/drivers/etc/hosts";
  auto launcher = kBin + "/brenvo-launcher";
  // Missing file: not created, and, as the elevated run has no console, nothing said.
  auto missing = run_said({launcher, "--add-hosts", "10.1.2.3"}, env.vars);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_FALSE(fake::file_exists(hosts));
  auto bare = run_said({launcher, "--add-hosts"}, env.vars);
  EXPECT_EQ(bare.code, 1);
  EXPECT_EQ(bare.out, "");
  // The comment line mentions the server's name, so the run below is expected to drop it along
  // with real entries for that name.
  fake::write_file(hosts, "127.0.0.1 localhost\n# old gta.brenvo.ru\n");
  auto added = run_said({launcher, "--add-hosts", "10.1.2.3"}, env.vars);
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.out, "");
  // The unrelated line is kept, line ends become CR LF, and the new entry goes last.
  EXPECT_EQ(fake::read_file(hosts), "127.0.0.1 localhost\r\n10.1.2.3 gta.brenvo.ru\r\n");
  EXPECT_EQ(fake::run({launcher, "x", "--add-hosts", "10.9.9.9"}, env.vars).code, 0);
  EXPECT_EQ(fake::read_file(hosts), "127.0.0.1 localhost\r\n10.9.9.9 gta.brenvo.ru\r\n");
  // A missing address, an empty one and one with a line break, which would make two lines of one
  // entry, all give exit code 1; the last check shows that the file was left alone.
  EXPECT_EQ(fake::run({launcher, "--add-hosts"}, env.vars).code, 1);
  EXPECT_EQ(fake::run({launcher, "--add-hosts", ""}, env.vars).code, 1);
  EXPECT_EQ(fake::run({launcher, "--add-hosts", "1.1.1.1\n2.2.2.2 evil"}, env.vars).code, 1);
  EXPECT_EQ(fake::read_file(hosts), "127.0.0.1 localhost\r\n10.9.9.9 gta.brenvo.ru\r\n");
}

} // namespace
