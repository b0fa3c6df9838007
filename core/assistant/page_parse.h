// Forum pages are parsed out of process. The parse helper, a program of ours
// beside the running executable, confines itself to the page's budgets of
// memory and processor time, and to no system call but reading the page,
// writing its answer, its memory and its end, before it reads the page, then
// answers the thread text. Whatever ends it early (an
// assertion of the parser, a crash, a budget) costs that page alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvo {

// The helper's file name: "brenvo-parse INTERFACE MEMORY_BYTES CPU_NS", the
// page on its standard input, the thread text on its standard output, exit 0.
inline constexpr const char* kParseHelper = "brenvo-parse";
// The arguments' form. The self-update replaces the launcher's executable
// alone, so the helper beside it may be of another build: one that does not
// take this form exits kParseRefused at once, whatever the page.
inline constexpr const char* kParseInterface = "2";
inline constexpr int kParseRefused = 3;
// The helper could not confine itself (a sandbox that refuses system-call
// filters, say): it reads no page, and none will ever be parsed here.
inline constexpr int kParseUnconfined = 4;

// What a page may cost the helper: address space beyond the program's own,
// and processor time.
struct ParseBudget {
  size_t bytes;
  long long cpu_ns;
};
// The budget of a page of n bytes, ten times the costliest markup measured
// that costs no more than linear (README, "The assistant's model"):
// 1000 n + 64 MiB, but never past 1 GiB or a quarter of the machine's
// memory, and 5 µs a byte + 250 ms.
ParseBudget parse_budget(size_t page_bytes);

struct PageParse {
  bool answered = false; // the helper finished the page
  // The helper's exit status (128 + the signal that ended it), or -1 when it
  // did not run to an end.
  int status = -1;
  std::string text;  // the thread text when answered
  std::string error; // the start's error, or the helper's last words
};

// The page (UTF-8) through the helper under budget.
PageParse parse_thread_page(std::string_view html, const ParseBudget& budget);

// Whether the helper beside the launcher is there, of this build and able to
// confine itself, asked before the index fetches anything: any other would
// skip every page without a word.
enum class ParseHelper { ready, missing, other_build, unconfined };
ParseHelper parse_helper_check();

// The thread text of a page (UTF-8); empty when it cannot be had.
std::string thread_text(std::string_view html);

namespace testing {
// Another helper program in place of the one beside the executable; empty
// for that one again.
void set_parse_helper(std::string path);
// The machine's memory as the budget sees it; 0 for the machine's own.
void set_machine_memory(uint64_t bytes);
} // namespace testing

} // namespace brenvo
