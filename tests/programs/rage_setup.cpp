// Stand-in for the client's setup program: "/S" "/D=<dir>" installs the
// client files into <dir>, mapped to the host as the launcher maps it
// (X:\a -> <system root>/drive_x/a), and exits with $FAKE_SETUP_EXIT (default 0).
//
//   FAKE_SETUP_FILES  "all" (default): ragemp_v.exe, updater.exe, ragemp_ui.exe and
//                     client_resources/; "updater": updater.exe only; "none": nothing
//   FAKE_SETUP_CLIENT a program installed as ragemp_v.exe, ragemp_ui.exe, updater.exe and
//                     GTA5.exe in place of the text stand-ins, so the launch can start it
//                     (the fake client starts its game as ./GTA5.exe)
//   FAKE_SETUP_WAIT   a file to wait for before installing (the test's signal)
//   FAKE_SETUP_LOG    a file that gets one line per run: the arguments, tab-separated
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/subprocess.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string system_root() {
  if (std::string v = env("BRENVO_SYSTEM_ROOT"); !v.empty())
    return v;
  if (std::string v = env("XDG_DATA_HOME"); !v.empty() && v[0] == '/')
    return v + "/brenvo/system";
  return env("HOME") + "/.local/share/brenvo/system";
}

std::string host_path(const std::string& text) {
  if (text.size() < 2 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':')
    return text;
  std::string out = system_root() + "/drive_";
  out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  for (size_t i = 2; i < text.size(); ++i)
    out += text[i] == '\\' ? '/' : text[i];
  return out;
}

bool make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0) {
        struct stat st;
        if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return false;
      }
    }
  }
  return true;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  std::fputs(text.c_str(), f);
  return std::fclose(f) == 0;
}

bool copy_program(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !(out << in.rdbuf()))
    return false;
  out.close();
  return out.good() && chmod(to.c_str(), 0755) == 0;
}

// One client file: a copy of the payload program when there is one, else a text.
bool install_file(const std::string& payload, const std::string& dir, const std::string& name,
                  const std::string& text) {
  return payload.empty() ? write_file(dir + "/" + name, text)
                         : copy_program(payload, dir + "/" + name);
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (std::string log = env("FAKE_SETUP_LOG"); !log.empty()) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i)
      line += (i ? "\t" : "") + args[i];
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  if (args.size() != 2 || args[0] != "/S" || args[1].rfind("/D=", 0) != 0) {
    std::fprintf(stderr, "usage: setup /S /D=<folder>\n");
    return 64;
  }
  if (std::string wait = env("FAKE_SETUP_WAIT"); !wait.empty()) {
    for (int i = 0; i < fake::kHangMs / 10 && access(wait.c_str(), F_OK) != 0; ++i)
      usleep(10 * 1000);
  }

  std::string dir = host_path(args[1].substr(3));
  std::string files = env("FAKE_SETUP_FILES");
  if (files != "none") {
    if (!make_dirs(dir))
      return 73;
    const std::string payload = env("FAKE_SETUP_CLIENT");
    bool ok = install_file(payload, dir, "updater.exe", "fake updater\n");
    if (files != "updater") {
      ok = ok && install_file(payload, dir, "ragemp_v.exe", "fake client\n") &&
           install_file(payload, dir, "ragemp_ui.exe", "fake client ui\n") &&
           make_dirs(dir + "/client_resources");
      if (ok && !payload.empty())
        ok = copy_program(payload, dir + "/GTA5.exe");
    }
    if (!ok)
      return 74;
  }
  std::string code = env("FAKE_SETUP_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
