// The text of a forum thread page: its opening post's message blocks, else
// every message block of the page.
#pragma once

#include <string>
#include <string_view>

namespace brenvo {

// The thread text of an HTML page (UTF-8): the ".bbWrapper" blocks of the
// first "article.message--post, article.message" of at least 20 bytes each,
// joined by blank lines, when that reaches 80 bytes; else every block of the
// page of at least 40 bytes. Empty for a page the parser cannot build within
// its budgets of memory and time in proportion to the page; of blocks nested
// in blocks, those past a budget in proportion to the page are left out.
std::string thread_text(std::string_view html);

} // namespace brenvo
