// One log command's work as a whole process, for bench/run.sh (the client
// folder comes from the settings, as in the launcher):
//   bench_logs read ID | summary | export TARGET
#include <cstdio>
#include <string>

#include "core/services/logs.h"

namespace {

int print(const brenvo::Result<std::string>& r) {
  if (!r) {
    std::fprintf(stderr, "bench_logs: %s\n", r.error().c_str());
    return 1;
  }
  std::fwrite(r->data(), 1, r->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  using nlohmann::ordered_json;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "read" && argc > 2) {
    auto v = brenvo::read_log_task(argv[2]);
    if (!v)
      return print(brenvo::err(v.error()));
    return print(ordered_json(*v).dump());
  }
  if (verb == "summary")
    return print(ordered_json(brenvo::logs_summary_build()).dump());
  if (verb == "export" && argc > 2)
    return print(brenvo::export_logs_task(argv[2]));
  std::fprintf(stderr, "usage: bench_logs read ID | summary | export TARGET\n");
  return 64;
}
