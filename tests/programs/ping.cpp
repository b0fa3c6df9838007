// Stand-in for the system ping: appends its arguments (one line, separated
// by a blank) to "<own path>.calls" and prints the text of "<own path>.out"
// (nothing when that file is missing). Tests copy it under the name "ping"
// into a folder of their own, beside its canned output.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  // argv[0] may be the bare name found on $PATH: the file itself tells where it is.
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv[0]);
  if (FILE* f = std::fopen((self + ".calls").c_str(), "a")) {
    for (int i = 1; i < argc; ++i)
      std::fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
    std::fputc('\n', f);
    std::fclose(f);
  }
  if (FILE* in = std::fopen((self + ".out").c_str(), "rb")) {
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
      std::fwrite(buf, 1, got, stdout);
    std::fclose(in);
  }
  std::fputs("ping: a line on stderr that is ignored\n", stderr);
  return 1; // the exit status is not looked at either
}
