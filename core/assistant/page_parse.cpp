#include "core/assistant/page_parse.h"

#include <atomic>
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
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Beside the running executable, as every program of this build is.
std::mutex g_helper_mu;
std::string g_helper_override;
std::atomic<uint64_t> g_machine_memory{0};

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
  // A page whose parse grows faster than its size would otherwise take what
  // the game and the rest of the machine need first, at every index.
  size_t bytes = 1000 * page_bytes + 64 * kMiB;
  uint64_t machine = g_machine_memory.load();
  if (machine == 0)
    if (auto memory = platform::memory_read())
      machine = memory->total;
  uint64_t cap = kGiB;
  if (machine != 0 && machine / 4 < cap)
    cap = machine / 4;
  if (cap < bytes)
    bytes = static_cast<size_t>(cap);
  return ParseBudget{bytes, 250'000'000LL + 5'000LL * static_cast<long long>(page_bytes)};
}

PageParse parse_thread_page(std::string_view html, const ParseBudget& budget) {
  // The text is at most the parser's text (three times the page at most),
  // each byte copied at most twice, with a line or a blank line between.
  const size_t output_limit = 8 * html.size() + 64 * 1024;
  // Processor time bounds the helper; the clock only backs that up on a
  // machine that runs it at a tenth of its pace.
  const auto limit = std::chrono::milliseconds(60'000 + budget.cpu_ns / 100'000);
  PageParse p;
  auto run = platform::run_filter(
      helper_path(), {kParseInterface, std::to_string(budget.bytes), std::to_string(budget.cpu_ns)},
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

ParseHelper parse_helper_check() {
  const PageParse p = parse_thread_page("", parse_budget(0));
  if (p.status == -1 && ::access(helper_path().c_str(), X_OK) != 0)
    return ParseHelper::missing;
  if (p.status == kParseUnconfined)
    return ParseHelper::unconfined;
  return p.status == kParseRefused ? ParseHelper::other_build : ParseHelper::ready;
}

std::string thread_text(std::string_view html) {
  return parse_thread_page(html, parse_budget(html.size())).text;
}

namespace testing {
void set_parse_helper(std::string path) {
  std::lock_guard<std::mutex> lock(g_helper_mu);
  g_helper_override = std::move(path);
}
void set_machine_memory(uint64_t bytes) { g_machine_memory = bytes; }
} // namespace testing

} // namespace brenvo
