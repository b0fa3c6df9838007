// The text of a forum thread page: its opening post's message blocks, else
// every message block of the page.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>

namespace brenvo {

// The thread text of a parsed page of page_bytes bytes (UTF-8): the
// ".bbWrapper" blocks of the first "article.message--post, article.message"
// of at least 20 bytes each, joined by blank lines, when that reaches 80
// bytes; else every block of the page of at least 40 bytes. Of blocks nested
// in blocks, one whose text would take either step past a budget of copies in
// proportion to the page is left out, and the blocks after it are read. Runs
// in the parse helper; the core asks for it through thread_text.
std::string thread_text_of(const GumboNode* document, size_t page_bytes);

} // namespace brenvo
