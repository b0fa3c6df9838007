// Prints the size the cache commands would report for a folder.
#include <cstdio>

#include "core/app/commands_app.h"

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  std::printf("%llu\n", static_cast<unsigned long long>(brenvo::dir_size(argv[1])));
}
