// The setup download path of the client installation: platform::http streaming
// every chunk into a freshly created file, then fdatasync, as the installation
// does. Usage: bench_download URL OUT (exit 0 on a complete download).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/http.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_download URL OUT\n");
    return 64;
  }
  ::unlink(argv[2]);
  int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0)
    return 73;
  platform::http::Client client;
  platform::http::Sink sink;
  sink.on_head = [](const platform::http::Head& h) { return h.status >= 200 && h.status < 300; };
  sink.on_chunk = [fd](std::string_view c) {
    while (!c.empty()) {
      ssize_t n = ::write(fd, c.data(), c.size());
      if (n < 0)
        return false;
      c.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  auto out = client.send(platform::http::get(argv[1], "BrenVo-Launcher"), sink);
  bool ok = out.ok() && ::fdatasync(fd) == 0;
  ::close(fd);
  if (!ok)
    std::fprintf(stderr, "%s\n", out.error ? out.error->text().c_str() : "stopped");
  return ok ? 0 : 1;
}
