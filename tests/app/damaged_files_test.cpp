// Stored files that cannot be read whole, through the real loopback host and
// brenvo-ctl: the load, the first store (the launcher window's folder pick for
// the settings, the reference page's store for the handbook preferences), a
// second store and a restart. The original must lie beside the file as it
// was, the player be told once where, every store go through, and every
// member that was read be kept.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/app/settings.h"
#include "core/handbook/prefs.h"
#include "fakes/loopback_process.h"
#include "fakes/subprocess.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// The indented file with the value of one member replaced by raw bytes.
std::string with_value(const std::string& text, const std::string& member, const std::string& raw) {
  const std::string head = "\"" + member + "\": ";
  const size_t at = text.find(head);
  EXPECT_NE(at, std::string::npos) << member;
  const size_t from = at + head.size();
  size_t to = text.find('\n', from);
  if (to == std::string::npos)
    to = text.size();
  if (text[to - 1] == ',')
    --to;
  return text.substr(0, from) + raw + text.substr(to);
}

// What lay at a path, to see it again elsewhere.
struct Snapshot {
  fs::file_type type = fs::file_type::not_found;
  std::string head; // a regular file's first MiB, a folder's one file
  uintmax_t size = 0;
};

Snapshot snapshot(const std::string& path) {
  Snapshot s;
  s.type = fs::symlink_status(path).type();
  if (s.type == fs::file_type::regular) {
    s.size = fs::file_size(path);
    std::ifstream in(path, std::ios::binary);
    s.head.resize(std::min<uintmax_t>(s.size, 1u << 20));
    in.read(s.head.data(), static_cast<std::streamsize>(s.head.size()));
  } else if (s.type == fs::file_type::directory) {
    s.head = fake::read_file(path + "/inside");
  }
  return s;
}

void expect_same(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.head, b.head);
}

// One damaged file: how it is made at the file's path (a link makes its
// target under `root`), what the host loads from it, and what the player is
// told (none: nothing is wrong with it).
struct Case {
  std::string what;
  std::function<void(const std::string& path, const std::string& root)> make;
  std::string loaded; // the compact record; kShots stands for the machine's default shot folder
  std::optional<std::string> told;
  bool read_at_all = true; // false: "не прочитан", else "прочитан не полностью"
};

// In a record the case gives, the default shot folder of the machine the
// host runs on (its Pictures folder), which the load puts in for a blank one.
const std::string kShots = "@SHOTS@";

using Make = std::function<void(const std::string&, const std::string&)>;

Make text_file(std::string text) {
  return [text](const std::string& path, const std::string&) { fake::write_file(path, text); };
}
Make fifo() {
  return [](const std::string& path, const std::string&) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  };
}
Make folder() {
  return [](const std::string& path, const std::string&) {
    fake::write_file(path + "/inside", "a folder's file");
  };
}
Make past_bound(std::string text) {
  return [text](const std::string& path, const std::string&) {
    fake::write_file(path, text);
    fs::resize_file(path, brenvo::kStoredFileReadBound + 1);
  };
}
Make link_to(std::string text) {
  return [text](const std::string& path, const std::string& root) {
    fake::write_file(root + "/elsewhere/mine.json", text);
    fs::create_symlink("../../elsewhere/mine.json", path);
  };
}

// The files of which nothing can be read, for both: the defaults load.
std::vector<Case> unreadable(const std::string& defaults, const std::string& whole_text) {
  return {
      {"text that is no JSON", text_file("Привет, это не настройки"), defaults,
       "в нём нет записи настроек", false},
      {"NUL bytes", text_file(std::string(4096, '\0')), defaults, "в нём нет записи настроек",
       false},
      {"a top that is a number", text_file("5"), defaults, "в нём нет записи настроек", false},
      {"a FIFO in the file's place", fifo(), defaults, "это не обычный файл", false},
      {"a folder in the file's place", folder(), defaults, "на месте файла папка", false},
      {"a file past the read bound", past_bound(whole_text), defaults, "файл больше 64 МиБ",
       false},
  };
}

// Reads the listener's events up to the next "dirudoz:visible"; the payloads
// of `name` on the way.
std::vector<std::string> told_until_visible(fake::Subprocess& listener, const std::string& name) {
  std::vector<std::string> out;
  while (auto line = listener.read_line(fake::kHangMs)) {
    json e = json::parse(*line, nullptr, false);
    if (e.value("event", "") == "dirudoz:visible")
      return out;
    if (e.value("event", "") == name)
      out.push_back(e["payload"].get<std::string>());
  }
  ADD_FAILURE() << "no dirudoz:visible";
  return out;
}

struct StoreRun {
  std::string load;        // the command that answers the record
  std::string notice;      // the event that tells the player
  std::string file_name;   // in the data folder
  std::string file_title;  // how the notice names the file
  // The first and the second store; the answer of the first is checked by the caller.
  std::function<void(fake::LoopbackHost&, const json& loaded)> first, second;
  std::function<std::string(const json& loaded)> stored; // the file as stored after both
};

void run_table(const StoreRun& run, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(run.file_name + ": " + c.what);
    fake::Machine m;
    fs::create_directories(m.data_dir());
    fs::create_directories(m.root + "/elsewhere");
    const std::string path = m.data_dir() + "/" + run.file_name;
    c.make(path, m.root);
    const std::string target = brenvo::link_target(path);
    const bool link = target != path;
    const Snapshot before = snapshot(target);
    const std::string kept = target + ".damaged-1";
    std::string loaded_text = c.loaded;
    if (size_t at = loaded_text.find(kShots); at != std::string::npos)
      loaded_text.replace(at, kShots.size(), m.root + "/home/Pictures/Screenshots");
    json loaded;
    {
      fake::LoopbackHost host(m);
      ASSERT_FALSE(host.url.empty());
      auto listener = host.listen({run.notice, "dirudoz:visible"});
      ASSERT_TRUE(listener);
      EXPECT_EQ(host.ctl({"invoke", "dirudoz_toggle"}).out, "true\n");
      EXPECT_TRUE(told_until_visible(*listener, run.notice).empty());
      auto answer = host.ctl({"invoke", run.load});
      EXPECT_EQ(answer.code, 0);
      EXPECT_EQ(answer.out, loaded_text + "\n");
      loaded = json::parse(loaded_text);
      // Loading moved nothing.
      expect_same(snapshot(target), before);
      run.first(host, loaded);
      run.second(host, loaded);
      EXPECT_EQ(host.ctl({"invoke", "dirudoz_toggle"}).out, "false\n");
      std::vector<std::string> expected;
      if (c.told)
        expected.push_back(run.file_title +
                           (c.read_at_all ? " прочитан не полностью (" : " не прочитан (") +
                           *c.told + "). Исходный файл перенесён в " + kept);
      EXPECT_EQ(told_until_visible(*listener, run.notice), expected);
    }
    if (c.told) {
      expect_same(snapshot(kept), before);
    } else {
      EXPECT_FALSE(fs::exists(kept));
    }
    EXPECT_FALSE(fs::exists(target + ".damaged-2"));
    EXPECT_EQ(fs::is_symlink(path), link);
    EXPECT_EQ(fake::read_file(target), run.stored(loaded));

    // A restart reads what was stored, and its stores tell nothing.
    fake::LoopbackHost host(m);
    ASSERT_FALSE(host.url.empty());
    auto listener = host.listen({run.notice, "dirudoz:visible"});
    ASSERT_TRUE(listener);
    EXPECT_EQ(host.ctl({"invoke", "dirudoz_toggle"}).out, "true\n");
    auto again = host.ctl({"invoke", run.load});
    EXPECT_EQ(json::parse(again.out, nullptr, false), json::parse(run.stored(loaded)));
    run.second(host, loaded);
    EXPECT_EQ(host.ctl({"invoke", "dirudoz_toggle"}).out, "false\n");
    EXPECT_TRUE(told_until_visible(*listener, run.notice).empty());
    EXPECT_FALSE(fs::exists(target + ".damaged-2"));
    EXPECT_EQ(fs::is_symlink(path), link);
  }
}

brenvo::Settings player_settings() {
  brenvo::Settings s;
  s.autoLogin = false;
  s.minimizeOnPlay = false;
  s.lastServerId = "srv-2";
  s.gtaPath = "C:\\Games\\GTA V";
  s.ragePath = "C:\\RAGEMP";
  return s;
}

TEST(DamagedStoredFiles, SettingsThroughTheHost) {
  const brenvo::Settings player = player_settings();
  const std::string text = brenvo::settings_file_text(player);
  auto without = [&](std::optional<std::string> brenvo::Settings::*member) {
    brenvo::Settings s = player;
    s.*member = std::nullopt;
    return brenvo::settings_compact(s);
  };
  const std::string defaults = brenvo::settings_compact(brenvo::Settings{});
  const std::string gta_bad = "не прочитано: папка GTA V; текст испорчен со строки 5, знака 14";
  const std::string repeated = "{\n  \"ragePath\": \"D:\\\\RAGEMP\"," + text.substr(1);
  brenvo::Settings first_default = player;
  first_default.autoLogin = true;
  std::vector<Case> cases = unreadable(defaults, text);
  const std::vector<Case> damaged = {
      {"CP1251 bytes in a text",
       text_file(with_value(text, "gtaPath", "\"C:\\\\\xC8\xE3\xF0\xFB\\\\GTA V\"")),
       without(&brenvo::Settings::gtaPath), gta_bad},
      {"a raw NUL", text_file(with_value(text, "gtaPath", "\"C:\\\\Games\0\\\\GTA V\""s)),
       without(&brenvo::Settings::gtaPath), gta_bad},
      {"a bad escape", text_file(with_value(text, "gtaPath", R"("C:\Games\GTA V")")),
       without(&brenvo::Settings::gtaPath), gta_bad},
      {"cut inside a member", text_file(text.substr(0, text.find("RAGEMP"))),
       without(&brenvo::Settings::ragePath),
       "не прочитано: папка RAGE Multiplayer; текст испорчен со строки 6, знака 15"},
      {"cut inside a list", text_file(R"([false,false,"srv-2","C:\\Gam)"), [] {
         brenvo::Settings s;
         s.autoLogin = false;
         s.minimizeOnPlay = false;
         s.lastServerId = "srv-2";
         return brenvo::settings_compact(s);
       }(),
       "не прочитано: папка GTA V; текст испорчен со строки 1, знака 22"},
      {"an array form with a bad element",
       text_file(R"(["yes",false,"srv-2","C:\\Games\\GTA V","C:\\RAGEMP"])"),
       brenvo::settings_compact(first_default), "не прочитано: «Входить автоматически»"},
      {"a repeated member", text_file(repeated), without(&brenvo::Settings::ragePath),
       "не прочитано: папка RAGE Multiplayer"},
      {"a repeated member after a byte-order mark", text_file("\xEF\xBB\xBF" + repeated),
       without(&brenvo::Settings::ragePath), "не прочитано: папка RAGE Multiplayer"},
      {"a link to a file with a member of the wrong kind",
       link_to(with_value(text, "autoLogin", "\"yes\"")), brenvo::settings_compact(first_default),
       "не прочитано: «Входить автоматически»"},
      {"a link to a whole file", link_to(text), brenvo::settings_compact(player), std::nullopt},
  };

  fake::Machine games;
  const std::string gta = games.root + "/games/gta";
  fake::write_file(gta + "/GTA5.exe", "MZ");
  StoreRun run;
  run.load = "settings_get";
  run.notice = "app:notice";
  run.file_name = "settings.json";
  run.file_title = "Файл настроек";
  // The launcher window's folder pick stores gtaPath, the one way it sets it.
  run.first = [&](fake::LoopbackHost& host, const json&) {
    EXPECT_EQ(host.ctl({"dialog", gta}).code, 0);
    auto picked = host.ctl({"invoke", "game_pick_folder", R"({"kind":"gta"})"});
    EXPECT_EQ(picked.code, 0) << picked.out;
    EXPECT_EQ(picked.out, json(gta).dump() + "\n");
  };
  run.second = [&](fake::LoopbackHost& host, const json&) {
    auto set = host.ctl({"invoke", "settings_set", R"({"patch":{"minimizeOnPlay":false}})"});
    EXPECT_EQ(set.code, 0) << set.out;
  };
  run.stored = [&](const json& loaded) {
    json s = loaded;
    s["gtaPath"] = gta;
    s["minimizeOnPlay"] = false;
    return brenvo::settings_file_text(*brenvo::decode_settings(s, nullptr));
  };
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  run_table(run, cases);
}

brenvo::Prefs player_prefs() {
  brenvo::Prefs p;
  p.saveSearch = false;
  p.frequentEnabled = false;
  p.search.koap = "превышение";
  p.frequent.koap = {"12.1", "264"};
  p.badge = "На груди висит Жетон ФСБ РФ || 17 || «ABC» || «7» || №-0042 |.";
  p.badgeAutoSend = true;
  p.activationMode = 2;
  p.autoMemoryClean = false;
  p.keys.info.enabled = false;
  p.keys.koap.key = "Ctrl+F5";
  p.keys.uk.key = "Alt+6";
  p.keys.badge.key = "F7";
  p.screenshot.basePath = "/home/игрок/Снимки";
  p.screenshot.categories = {"Дорога", "Пост", "Арест"};
  p.lastTab = "settings";
  p.saveAiChat = false;
  p.navSide = "right";
  return p;
}

TEST(DamagedStoredFiles, HandbookPreferencesThroughTheHost) {
  const brenvo::Prefs player = player_prefs();
  const std::string text = brenvo::prefs_file_text(player);
  // The load fills a blank screenshot folder with the default one.
  auto as_loaded = [](brenvo::Prefs p) {
    if (p.screenshot.basePath.empty())
      p.screenshot.basePath = kShots;
    return brenvo::prefs_compact(p);
  };
  const std::string defaults = as_loaded(brenvo::Prefs{});
  auto bad_at = [&](const std::string& damaged, const std::string& member) {
    return fake::spoilt_at(damaged, damaged.find("\"" + member + "\": ") + member.size() + 4);
  };
  const std::string cp1251 = with_value(text, "badge", "\"\xC6\xE5\xF2\xEE\xED 17\"");
  const std::string nul = with_value(text, "basePath", "\"/home/\0/Снимки\""s);
  const std::string escape = with_value(text, "basePath", R"("C:\Games\Shots")");
  brenvo::Prefs no_badge = player, no_base = player;
  no_badge.badge = brenvo::kBadgeTemplate;
  no_base.screenshot.basePath = "";
  // Cut inside the fifth binding's key: the four before it stay.
  const size_t in_keys = text.find("\"badge\": {", text.find("\"keys\": {"));
  const size_t cut_keys = text.find("\"key\": \"", in_keys) + 8;
  const std::string cut_in_keys = text.substr(0, cut_keys + 1);
  brenvo::Prefs four = player;
  four.keys.badge = brenvo::Hotkeys{}.badge;
  four.screenshot = {};
  four.lastTab = "koap";
  four.saveAiChat = true;
  four.navSide = "left";
  // Cut inside the third category.
  const size_t third = text.find("\"Арест\"");
  const std::string cut_in_list = text.substr(0, third + 3);
  brenvo::Prefs two = four;
  two.keys = player.keys;
  two.screenshot = player.screenshot;
  two.screenshot.categories = {"Дорога", "Пост"};
  const std::string repeated = "{\n  \"navSide\": \"left\"," + text.substr(1);
  brenvo::Prefs no_side = player;
  no_side.navSide = "left";
  brenvo::Prefs by_position;
  by_position.saveSearch = false;
  by_position.search.koap = "превышение";
  brenvo::Prefs one_mode = player;
  one_mode.activationMode = 1;
  std::vector<Case> cases = unreadable(defaults, text);
  const std::vector<Case> damaged = {
      {"CP1251 bytes in a text", text_file(cp1251), as_loaded(no_badge),
       "не прочитано: жетон; " + bad_at(cp1251, "badge")},
      {"a raw NUL", text_file(nul), as_loaded(no_base),
       "не прочитано: папка скриншотов; " + bad_at(nul, "basePath")},
      {"a bad escape", text_file(escape), as_loaded(no_base),
       "не прочитано: папка скриншотов; " + bad_at(escape, "basePath")},
      {"cut inside a member, after four whole bindings", text_file(cut_in_keys), as_loaded(four),
       "не прочитано: клавиша «Жетон»; " + fake::spoilt_at(cut_in_keys, cut_keys - 1)},
      {"cut inside a list", text_file(cut_in_list), as_loaded(two),
       "не прочитано: категории скриншотов; " + fake::spoilt_at(cut_in_list, third)},
      {"an array form with a bad element",
       text_file(R"([false,"yes",{"koap":"превышение","uk":"","info":""}])"),
       as_loaded(by_position), "не прочитано: «Частые статьи»"},
      {"a repeated member", text_file(repeated), as_loaded(no_side), "не прочитано: сторона меню"},
      {"a repeated member after a byte-order mark", text_file("\xEF\xBB\xBF" + repeated),
       as_loaded(no_side), "не прочитано: сторона меню"},
      {"a link to a file with a member of the wrong kind",
       link_to(with_value(text, "activationMode", "\"2\"")), as_loaded(one_mode),
       "не прочитано: режим активации окон"},
      {"a link to a whole file", link_to(text), as_loaded(player), std::nullopt},
  };

  // The reference page stores the record as loaded after a change of its
  // own, and again after the next.
  auto page_store = [](fake::LoopbackHost& host, json record) {
    auto set = host.ctl({"--label", "dirudoz", "invoke", "dirudoz_set_prefs",
                         json{{"prefs", record}}.dump()});
    EXPECT_EQ(set.code, 0) << set.out;
    EXPECT_EQ(json::parse(set.out, nullptr, false), record);
  };
  auto changed = [](json loaded) {
    loaded["lastTab"] = "uk";
    return loaded;
  };
  StoreRun run;
  run.load = "dirudoz_prefs";
  run.notice = "dirudoz:error";
  run.file_name = "dirudoz.json";
  run.file_title = "Файл настроек справочника";
  run.first = [&](fake::LoopbackHost& host, const json& loaded) {
    page_store(host, changed(loaded));
  };
  run.second = run.first;
  run.stored = [&](const json& loaded) {
    return brenvo::prefs_file_text(*brenvo::decode_prefs(changed(loaded), nullptr));
  };
  cases.insert(cases.end(), damaged.begin(), damaged.end());
  run_table(run, cases);
}

} // namespace

namespace killed {

// The names in a folder that begin with `name`: the file, what is kept of
// it, and anything a store left beside it.
std::vector<std::string> beside(const std::string& folder, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename();
    if (n.rfind(name, 0) == 0)
      out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One stored record with a member of the wrong kind, as its store meets it.
struct Record {
  std::string what;
  std::string file_name; // in the data folder
  bool through_link;     // the file is a link to elsewhere/mine.json
  std::string notice;    // the event that tells the player
  std::string title;     // how the notice names the file
  std::string damaged;   // the file's text
  std::string loaded;    // the compact record read from it
  std::string lost;      // what the notice says was not read
  std::function<fake::RunResult(fake::LoopbackHost&)> store;
  std::string stored;   // the file after that store
  std::string answered; // the compact record of that file
};

} // namespace killed

// A store killed at each of its steps (1 the new text staged, 2 where the
// original is to lie written down, 3 the original linked to its kept name,
// 4 the new file renamed into place before the player was told): the name
// holds the original or the new file at every moment, and the next start
// reads the record and tells the player once where the original is.
TEST(DamagedStoredFiles, AStoreKilledAtEachStepKeepsTheFileAndTheNotice) {
  const std::string settings_text =
      with_value(brenvo::settings_file_text(player_settings()), "autoLogin", "\"yes\"");
  brenvo::Settings settings_loaded = player_settings();
  settings_loaded.autoLogin = true;
  brenvo::Settings settings_stored = settings_loaded;
  settings_stored.lastServerId = "srv-3";
  auto settings_store = [](fake::LoopbackHost& host) {
    return host.ctl({"invoke", "settings_set", R"({"patch":{"lastServerId":"srv-3"}})"});
  };

  const std::string prefs_text =
      with_value(brenvo::prefs_file_text(player_prefs()), "activationMode", "\"2\"");
  brenvo::Prefs prefs_loaded = player_prefs();
  prefs_loaded.activationMode = 1;
  brenvo::Prefs prefs_stored = prefs_loaded;
  prefs_stored.lastTab = "uk";
  auto prefs_store = [prefs_stored](fake::LoopbackHost& host) {
    return host.ctl({"--label", "dirudoz", "invoke", "dirudoz_set_prefs",
                     json{{"prefs", json::parse(brenvo::prefs_compact(prefs_stored))}}.dump()});
  };

  const std::vector<killed::Record> records = {
      {"settings", "settings.json", false, "app:notice", "Файл настроек", settings_text,
       brenvo::settings_compact(settings_loaded), "не прочитано: «Входить автоматически»",
       settings_store, brenvo::settings_file_text(settings_stored),
       brenvo::settings_compact(settings_stored)},
      {"settings through a link", "settings.json", true, "app:notice", "Файл настроек",
       settings_text, brenvo::settings_compact(settings_loaded),
       "не прочитано: «Входить автоматически»", settings_store,
       brenvo::settings_file_text(settings_stored), brenvo::settings_compact(settings_stored)},
      {"handbook preferences", "dirudoz.json", false, "dirudoz:error", "Файл настроек справочника",
       prefs_text, brenvo::prefs_compact(prefs_loaded), "не прочитано: режим активации окон",
       prefs_store, brenvo::prefs_file_text(prefs_stored), brenvo::prefs_compact(prefs_stored)},
  };
  for (const killed::Record& r : records) {
    for (int step = 1; step <= 4; ++step) {
      SCOPED_TRACE(r.what + ", killed at step " + std::to_string(step));
      fake::Machine m;
      fs::create_directories(m.data_dir());
      const std::string path = m.data_dir() + "/" + r.file_name;
      const std::string folder = r.through_link ? m.root + "/elsewhere" : m.data_dir();
      const std::string name = r.through_link ? "mine.json" : r.file_name;
      const std::string target = folder + "/" + name;
      fake::write_file(target, r.damaged);
      if (r.through_link)
        fs::create_symlink("../../elsewhere/mine.json", path);
      {
        m.vars["BRENVO_TEST_STORE_KILL_STEP"] = std::to_string(step);
        fake::LoopbackHost host(m);
        m.vars.erase("BRENVO_TEST_STORE_KILL_STEP");
        ASSERT_FALSE(host.url.empty());
        EXPECT_NE(r.store(host).code, 0);
        EXPECT_EQ(host.proc.wait(fake::kHangMs), 128 + SIGKILL);
      }
      // Never neither: the original until the new file is in place.
      EXPECT_EQ(fake::read_file(target), step < 4 ? r.damaged : r.stored);
      EXPECT_EQ(fs::is_symlink(path), r.through_link);

      fake::LoopbackHost host(m);
      ASSERT_FALSE(host.url.empty());
      auto listener = host.listen({r.notice, "dirudoz:visible"});
      ASSERT_TRUE(listener);
      EXPECT_EQ(host.ctl({"invoke", "dirudoz_toggle"}).out, "true\n");
      EXPECT_TRUE(told_until_visible(*listener, r.notice).empty());
      auto loaded =
          host.ctl({"invoke", r.file_name == "settings.json" ? "settings_get" : "dirudoz_prefs"});
      EXPECT_EQ(loaded.out, (step < 4 ? r.loaded : r.answered) + "\n");
      EXPECT_EQ(r.store(host).code, 0);
      EXPECT_EQ(host.ctl({"invoke", "dirudoz_toggle"}).out, "false\n");
      // Named as the store reaches it: through the link's own text.
      const std::string kept = brenvo::link_target(path) + ".damaged-1";
      EXPECT_EQ(told_until_visible(*listener, r.notice),
                std::vector<std::string>{r.title + " прочитан не полностью (" + r.lost +
                                         "). Исходный файл перенесён в " + kept});
      EXPECT_EQ(fake::read_file(kept), r.damaged);
      EXPECT_EQ(fake::read_file(target), r.stored);
      // Nothing else beside it: no second copy, no temporary, nothing left to tell.
      EXPECT_EQ(killed::beside(folder, name),
                (std::vector<std::string>{name, name + ".damaged-1"}));
    }
  }
}
