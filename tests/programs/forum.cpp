// Stand-in community forum for demos: N thread pages "/threads/t-I.I/"
// (I from 0), each one opening post of about 130 bytes (with --bytes, a page
// of about B bytes of posts shaped like the forum's), until SIGTERM or
// SIGINT; GET /requests answers how many thread requests came. Each
// SLUG=FILE after N serves that file as "/threads/SLUG/".
//   fake-forum N [--bytes B] [SLUG=FILE...]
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
  int k = 2;
  size_t bytes = 0;
  if (argc > 3 && std::string(argv[2]) == "--bytes") {
    bytes = std::stoul(argv[3]);
    k = 4;
  }
  for (int i = 0; i < n; ++i) {
    std::string id = std::to_string(i);
    std::string rule =
        "Правило " + id + ": игрок соблюдает порядок на сервере.\nНаказание: предупреждение.";
    forum.set_page("t-" + id + "." + id, bytes ? fake::forum_posts_page(bytes, rule)
                                               : fake::forum_thread_page("Тема " + id, rule));
  }
  for (; k < argc; ++k) {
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
