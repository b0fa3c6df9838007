// game_locate over a large fixture (50 Steam libraries, the game in the last;
// 500 Uninstall keys, the client the last one enumerated) against the plain
// file work any search of the same places must do: reading both hive files
// and the vdf whole, the same stats of the game and client candidates and
// listing the Epic folder. The ratio is what parsing, lookups and the
// registry calls add on top of that I/O.
//
// With "order": game_locate over a hive of 80,000 keys of one value each
// (about 2.5 MB) written in reverse order, against the same hive sorted.
//
// usage: bench_detect [ROUNDS] [CALLS]
//        bench_detect order [ROUNDS]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/game/detect.h"
#include "platform/known_folders.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Builds a made-up Wine system in a temporary directory, points the platform layer at it and times
// brenvo::game_locate there. g_root names the directory with the two hives and has to agree with
// platform::set_system_root_override, because touch_hives writes through g_root while game_locate
// looks where the override points. In the default run main sets both, calls build_fixture, checks
// one detection and then times parsed, cached and plain searches. In order mode order_bench writes
// two hives of its own and switches g_root and the override between them.
std::string g_root;

std::string host(const std::string& win) { return platform::host_path(win); }

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Puts a backslash before each backslash and quote, as hive text needs in section names and quoted
// values: C:\App becomes C:\\App.
std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  return out;
}

// One Uninstall key as hive text. Each tenth entry is a Storage Manager, whose name holds the
// letters "rage"; baseline() stats the folders of these same entries, i = 0, 10 and so on up to
// 490, so the two have to change together.
std::string uninstall_section(const std::string& base, int i, bool client) {
  std::string name = client ? "zz RAGE Multiplayer" : "{" + std::to_string(100000 + i) + "-APP}";
  std::string display = client        ? "RAGE Multiplayer"
                        : i % 10 == 0 ? "Storage Manager " + std::to_string(i)
                                      : "Program " + std::to_string(i);
  std::string loc = client ? "C:\\RAGEMP Custom" : "C:\\Program Files\\App " + std::to_string(i);
  std::string s = "\n[" + esc(base) + "\\\\" + esc(name) + "] 1700000000\n#time=1da1a2b3c4d5e6f\n";
  s += "\"DisplayName\"=\"" + esc(display) + "\"\n";
  s += "\"DisplayVersion\"=\"1.0." + std::to_string(i) + "\"\n";
  s += "\"InstallLocation\"=\"" + esc(loc) + "\"\n";
  s += "\"Publisher\"=\"Vendor " + std::to_string(i % 37) + "\"\n";
  s += "\"UninstallString\"=\"" + esc(loc + "\\uninstall.exe") + "\"\n";
  // Four zeros and a four-digit number make the eight digits of a dword: i = 499 gives 00001499.
  // An i above 8999 would make nine.
  s += "\"EstimatedSize\"=dword:0000" + std::to_string(1000 + i) + "\n";
  return s;
}

void build_fixture() {
  const std::string head = "WINE REGISTRY Version 2\n;; All keys relative to "
                           "\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
  // SteamPath has a lower-case drive and a forward slash, while the files below go to C:\steam, so
  // the search has to bring the two spellings together.
  std::string user =
      head + "\n[Software\\\\Valve\\\\Steam] 1700000000\n\"SteamPath\"=\"c:/steam\"\n";
  std::string machine =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
  for (int i = 0; i < 250; ++i)
    user += uninstall_section("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", i, false);
  const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  for (int i = 250; i < 499; ++i)
    machine += uninstall_section(wow, i, false);
  machine += uninstall_section(wow, 499, true);
  write(g_root + "/user.reg", user);
  write(g_root + "/system.reg", machine);
  std::string vdf = "\"libraryfolders\"\n{\n";
  // Lib0 to Lib49 are listed, but a game file is created in Lib49 alone, so a search in list order
  // passes all the others first.
  for (int i = 0; i < 50; ++i)
    vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"E:\\\\Lib" + std::to_string(i) +
           "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
  vdf += "}\n";
  write(host("C:\\steam\\steamapps\\libraryfolders.vdf"), vdf);
  write(host("E:\\Lib49\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe"), "MZ");
  write(host("C:\\RAGEMP Custom\\ragemp_v.exe"), "MZ");
  fs::create_directories(host("C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests"));
}

void read_all(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Tells the compiler that the buffer is used here, so it cannot drop the copying as work without
  // a result.
  asm volatile("" ::"r"(out.data()) : "memory");
}

bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The I/O floor of the same search: the files read whole, the same stats.
void baseline() {
  read_all(g_root + "/user.reg");
  read_all(g_root + "/system.reg");
  read_all(host("C:\\steam\\steamapps\\libraryfolders.vdf"));
  // Steam's own folder comes before the 50 listed libraries. It and Lib0 to Lib48 miss on three
  // names each and Lib49 hits on its first, which makes 151 stats.
  std::vector<std::string> libs{"C:\\steam"};
  for (int i = 0; i < 50; ++i)
    libs.push_back("E:\\Lib" + std::to_string(i));
  for (const auto& lib : libs) {
    std::string game = host(lib + "\\steamapps\\common\\Grand Theft Auto V");
    bool found = false;
    for (const char* exe : {"/GTA5.exe", "/PlayGTAV.exe", "/GTA5_Enhanced.exe"})
      if (is_file(game + exe)) {
        found = true;
        break;
      }
    if (found)
      break;
  }
  // The fifty Storage Manager entries, two stats each. The fixture does not create their folders,
  // so the calls fail; their cost is what counts, not their results.
  for (int i = 0; i < 500; i += 10)
    for (const char* exe : {"/ragemp_v.exe", "/updater.exe"})
      is_file(host("C:\\Program Files\\App " + std::to_string(i)) + exe);
  is_file(host("C:\\RAGEMP Custom\\ragemp_v.exe"));
  if (DIR* d =
          ::opendir(host("C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests").c_str())) {
    while (::readdir(d)) {
    }
    ::closedir(d);
  }
}

// A new modification time, so the registry parses the hives again.
void touch_hives() {
  static long tick = 0;
  // The access time, then the modification time. Initialisers in braces run left to right, so tick
  // is raised before the second one reads it and both get the same value. The remainder keeps the
  // nanoseconds below 1,000,000,000, the limit of the field.
  struct timespec ts[2] = {{1700000000, ++tick % 999999999}, {1700000000, tick % 999999999}};
  ::utimensat(AT_FDCWD, (g_root + "/user.reg").c_str(), ts, 0);
  ::utimensat(AT_FDCWD, (g_root + "/system.reg").c_str(), ts, 0);
}

template <class F> double time_us(int calls, F f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    f();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / calls;
}

// "min / median / max" of the rounds.
std::string spread(std::vector<double> v, const char* format) {
  // v is a copy, so the caller's rounds stay in order. It has to hold at least one value; an even
  // count gives the upper middle one, 3 for 1, 2, 3, 4.
  std::sort(v.begin(), v.end());
  char buf[96];
  std::string out;
  for (double x : {v.front(), v[v.size() / 2], v.back()}) {
    std::snprintf(buf, sizeof buf, format, x);
    out += out.empty() ? buf : std::string(" / ") + buf;
  }
  return out;
}

// Every key under one parent: the shape where a parse that keeps children
// sorted as it goes moves the most.
std::string ordered_hive(bool reversed) {
  constexpr int kKeys = 80000;
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to "
                    "\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n";
  char buf[96];
  for (int i = 0; i < kKeys; ++i) {
    // Reversed counts down from 79999 to 0. Five padded digits make text order equal number order,
    // and both hives hold the same keys at 30 bytes each, so they differ in order and not in size.
    int k = reversed ? kKeys - 1 - i : i;
    std::snprintf(buf, sizeof buf, "\n[Software\\\\K\\\\%05d]\n\"V\"=\"1\"\n", k);
    out += buf;
  }
  return out;
}

int order_bench(const std::string& tmp, int rounds) {
  const std::string roots[2] = {tmp + "/sorted", tmp + "/reversed"};
  size_t bytes = 0;
  for (int r = 0; r < 2; ++r) {
    std::string hive = ordered_hive(r == 1);
    bytes = hive.size();
    write(roots[r] + "/user.reg", hive);
    write(roots[r] + "/system.reg",
          "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n");
  }
  std::vector<double> times[2], ratio;
  for (int i = 0; i < rounds; ++i) {
    for (int r = 0; r < 2; ++r) {
      g_root = roots[r];
      platform::set_system_root_override(g_root);
      // One call per sample, with the new file time set inside it so that the hive is parsed anew.
      // The division turns microseconds into milliseconds.
      times[r].push_back(time_us(1,
                                 [] {
                                   touch_hives();
                                   (void)brenvo::game_locate();
                                 }) /
                         1000);
    }
    ratio.push_back(times[1].back() / times[0].back());
  }
  std::printf("min / median / max of %d rounds, a hive of %.2f MB\n", rounds, bytes / 1e6);
  std::printf("game_locate, hive sorted    %s ms\n", spread(times[0], "%.1f").c_str());
  std::printf("game_locate, hive reversed  %s ms\n", spread(times[1], "%.1f").c_str());
  std::printf("ratio reversed/sorted       %s\n", spread(ratio, "%.2f").c_str());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "order") {
    std::string tmp = (fs::temp_directory_path() / "brenvo-bench-order-XXXXXX").string();
    if (!::mkdtemp(tmp.data()))
      return 1;
    // Any known folder leads into the temporary directory, which keeps the user's own settings out
    // of the search. The lambda holds tmp by reference, so tmp has to outlive the searches.
    platform::set_known_folder_override(
        [&](platform::KnownFolder) -> std::optional<std::string> { return tmp + "/config"; });
    int rc = order_bench(tmp, argc > 2 ? std::atoi(argv[2]) : 9);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return rc;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  int calls = argc > 2 ? std::atoi(argv[2]) : 20;
  std::string tmp = (fs::temp_directory_path() / "brenvo-bench-detect-XXXXXX").string();
  if (!::mkdtemp(tmp.data()))
    return 1;
  g_root = tmp + "/system";
  platform::set_system_root_override(g_root);
  platform::set_known_folder_override(
      [&](platform::KnownFolder) -> std::optional<std::string> { return tmp + "/config"; });
  build_fixture();

  // An unmeasured search first: unless it finds the game in the last library and the client in its
  // custom folder, the timings would describe a different search.
  brenvo::GameInfo g = brenvo::game_locate();
  if (g.gta != "E:\\Lib49\\steamapps\\common\\Grand Theft Auto V" ||
      g.rage != "C:\\RAGEMP Custom") {
    std::fprintf(stderr, "bench_detect: the fixture was not detected as built\n");
    return 1;
  }
  std::vector<double> cold, warm, base, cold_ratio, warm_ratio;
  for (int r = 0; r < rounds; ++r) {
    double c = time_us(calls, [] {
      touch_hives();
      (void)brenvo::game_locate();
    });
    // Has to stand between the other two: the last parsed call leaves the hives read and
    // unchanged, while the touch_hives of the plain runs would make the first of these calls parse
    // again.
    double w = time_us(calls, [] { (void)brenvo::game_locate(); });
    double b = time_us(calls, [] {
      // Touched here too, so that setting the file times weighs on both sides of the parsed ratio.
      touch_hives();
      baseline();
    });
    cold.push_back(c);
    warm.push_back(w);
    base.push_back(b);
    cold_ratio.push_back(c / b);
    warm_ratio.push_back(w / b);
  }
  std::printf("min / median / max of %d rounds x %d calls\n", rounds, calls);
  std::printf("game_locate, hives parsed  %s us\n", spread(cold, "%.1f").c_str());
  std::printf("game_locate, hives cached  %s us\n", spread(warm, "%.1f").c_str());
  std::printf("plain reads and stats      %s us\n", spread(base, "%.1f").c_str());
  std::printf("ratio parsed/plain         %s\n", spread(cold_ratio, "%.2f").c_str());
  std::printf("ratio cached/plain         %s\n", spread(warm_ratio, "%.2f").c_str());
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
