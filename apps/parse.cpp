// The parse helper: one forum page in, its thread text out, under the
// operating system's limits and a system-call filter set before the first
// byte of the page is read. The parser is built with its assertions on; an
// assertion, a crash or a budget ends this process and nothing else.
//   brenvo-parse INTERFACE MEMORY_BYTES CPU_NS < page > text
// Arguments of another form (a launcher of another build) are refused with
// kParseRefused before anything else; a system that will not let it confine
// itself gets kParseUnconfined and the reason on standard error, and the
// page is never read. Memory refused at any point ends it with SIGABRT, so
// that SIGSYS always means a call the filter forbids.
#include <gumbo.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/assistant/page_parse.h"
#include "core/assistant/thread_text.h"
#include "platform/confine.h"

namespace {

bool number(const char* arg, unsigned long long& out) {
  std::string_view s = arg;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool read_all(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<size_t>(n));
    else if (n == 0)
      return true;
    else if (errno != EINTR)
      return false;
  }
}

// The parser is C and would go on with a null block: a refused allocation
// ends the parse as one of ours does (std::bad_alloc, never caught: an abort).
void* allocate(void*, size_t n) {
  void* p = std::malloc(n);
  if (!p && n != 0)
    std::abort();
  return p;
}

void deallocate(void*, void* p) { std::free(p); }

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n > 0)
      s.remove_prefix(static_cast<size_t>(n));
    else if (n < 0 && errno != EINTR)
      return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  unsigned long long bytes = 0, cpu_ns = 0;
  if (argc != 4 || std::string_view(argv[1]) != brenvo::kParseInterface ||
      !number(argv[2], bytes) || !number(argv[3], cpu_ns))
    return brenvo::kParseRefused;
  if (auto s = platform::confine_self({static_cast<size_t>(bytes), static_cast<long long>(cpu_ns)});
      !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return brenvo::kParseUnconfined;
  }
  std::string html;
  if (!read_all(0, html))
    return 5;
  GumboOptions options = kGumboDefaultOptions;
  // No error list: each error would copy the stack of open elements.
  options.max_errors = 0;
  options.allocator = allocate;
  options.deallocator = deallocate;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string text = brenvo::thread_text_of(out->document, html.size());
  // The tree goes with the process: freeing it would only cost time.
  if (!write_all(1, text))
    return 5;
  std::_Exit(0);
}
