// The HTML parser run under budgets in proportion to the page, whatever its
// shape: its memory from an arena of its own with a hard cap, its processor
// time under a timer, and its call stack sized from the arena, so that the
// parser's own recursion over the tree cannot outgrow it. A page over a
// budget is unusable; it never costs more.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace brenvo {

// What a page may cost the parser: memory (arena and stack together) and
// processor time.
struct ParseBudget {
  size_t bytes;
  long long cpu_ns;
};
// The budget of a page of n bytes: 8 n + 16 MiB (a forum page takes some
// 6 n), and 0.5 µs a byte + 100 ms, ten times what forum pages take.
ParseBudget parse_budget(size_t page_bytes);

class ParsedPage {
public:
  struct Impl;
  explicit ParsedPage(std::unique_ptr<Impl> impl);
  ~ParsedPage(); // the tree goes with its arena, all at once

  const GumboOutput& output() const;

private:
  std::unique_ptr<Impl> impl_;
};

// The parsed page, or none when the parse passed its budget.
std::unique_ptr<ParsedPage> parse_html(std::string_view html, const ParseBudget& budget);
inline std::unique_ptr<ParsedPage> parse_html(std::string_view html) {
  return parse_html(html, parse_budget(html.size()));
}

} // namespace brenvo
