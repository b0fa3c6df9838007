// Stand-in program: appends its argv (one JSON array per line) to $RECORDER_OUT
// (or to "<argv0>.calls" beside itself), then exits with $RECORDER_EXIT (default 0).
#include <cstdio>
#include <cstdlib>
#include <string>

static std::string quote(const char* s) {
  std::string out = "\"";
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int main(int argc, char** argv) {
  const char* out = std::getenv("RECORDER_OUT");
  std::string path = out ? out : std::string(argv[0]) + ".calls";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::string line = "[";
    for (int i = 0; i < argc; ++i) {
      if (i)
        line += ",";
      line += quote(argv[i]);
    }
    line += "]\n";
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  const char* code = std::getenv("RECORDER_EXIT");
  return code ? std::atoi(code) : 0;
}
