#include "core/assistant/page_parse.h"

#include <chrono>
#include <mutex>

#include <unistd.h>

#include "platform/confine.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace brenvo {

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Beside the running executable, as every program of this build is.
std::mutex g_helper_mu;
std::string g_helper_override;

std::string helper_path() {
  {
    std::lock_guard<std::mutex> lock(g_helper_mu);
    if (!g_helper_override.empty())
      return g_helper_override;
  }
  auto exe = platform::current_exe();
  if (!exe)
    return kParseHelper;
  size_t slash = exe->rfind('/');
  return slash == std::string::npos ? std::string(kParseHelper)
                                    : exe->substr(0, slash + 1) + kParseHelper;
}

} // namespace

ParseBudget parse_budget(size_t page_bytes) {
  return ParseBudget{1000 * page_bytes + 64 * kMiB,
                     250'000'000LL + 5'000LL * static_cast<long long>(page_bytes)};
}

PageParse parse_thread_page(std::string_view html, const ParseBudget& budget) {
  // The text is at most the parser's text (three times the page at most),
  // each byte copied at most twice, with a line or a blank line between.
  const size_t output_limit = 8 * html.size() + 64 * 1024;
  // Processor time bounds the helper; the clock only backs that up on a
  // machine that runs it at a tenth of its pace.
  const auto limit = std::chrono::milliseconds(60'000 + budget.cpu_ns / 100'000);
  // Never past half the machine: a page whose parse grows faster than its
  // size would otherwise take what the rest of the system needs first.
  size_t bytes = budget.bytes;
  if (auto memory = platform::memory_read(); memory && memory->total / 2 < bytes)
    bytes = static_cast<size_t>(memory->total / 2);
  PageParse p;
  auto run = platform::run_filter(helper_path(), {std::to_string(bytes), std::to_string(budget.cpu_ns)},
                                  html, output_limit, limit);
  if (!run) {
    p.error = run.error();
    return p;
  }
  p.status = run->status;
  p.error = std::move(run->err);
  p.answered = run->status == 0 && !run->truncated;
  if (p.answered)
    p.text = std::move(run->out);
  return p;
}

bool parse_helper_present() { return ::access(helper_path().c_str(), X_OK) == 0; }

std::string thread_text(std::string_view html) {
  return parse_thread_page(html, parse_budget(html.size())).text;
}

namespace testing {
void set_parse_helper(std::string path) {
  std::lock_guard<std::mutex> lock(g_helper_mu);
  g_helper_override = std::move(path);
}
} // namespace testing

} // namespace brenvo
