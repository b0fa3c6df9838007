// Stand-in community forum for demos: N thread pages "/threads/t-I.I/"
// (I from 0), each one opening post of about 130 bytes, until SIGTERM or
// SIGINT; GET /requests answers how many thread requests came. Each
// SLUG=FILE after N serves that file as "/threads/SLUG/".
//   fake-forum N [SLUG=FILE...]
// First line on stdout: "listening http://127.0.0.1:PORT".
#include <fstream>
#include <sstream>
#include <string>

#include "fakes/forum.h"
#include "programs/stand_in.h"

int main(int argc, char** argv) {
  stand_in::StopSignals stop;
  fake::Forum forum;
  if (!forum.running())
    return stand_in::cannot_listen();
  int n = argc > 1 ? std::stoi(argv[1]) : 49;
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    forum.set_page("t-" + id + "." + id,
                   fake::forum_thread_page("Тема " + id, "Правило " + id +
                                                             ": игрок соблюдает порядок на "
                                                             "сервере.\nНаказание: предупреждение."));
  }
  for (int k = 2; k < argc; ++k) {
    std::string arg = argv[k];
    size_t eq = arg.find('=');
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    if (eq == std::string::npos || !in)
      return 2;
    std::ostringstream page;
    page << in.rdbuf();
    forum.set_page(arg.substr(0, eq), page.str());
  }
  stand_in::announce(forum.root());
  stop.wait();
  return 0;
}
