#include "core/assistant/thread_text.h"

#include <gumbo.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace brenvo {

namespace {

// The few selectors a thread page needs: a tag (or any) with one class.
struct Compound {
  GumboTag tag; // GUMBO_TAG_UNKNOWN: any element
  std::string_view cls;
};

constexpr Compound kPost[] = {{GUMBO_TAG_ARTICLE, "message--post"},
                              {GUMBO_TAG_ARTICLE, "message"}};
constexpr Compound kBlock = {GUMBO_TAG_UNKNOWN, "bbWrapper"};

constexpr size_t kPostBlockMin = 20;
constexpr size_t kPostTextMin = 80;
constexpr size_t kPageBlockMin = 40;

bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

// Class lists split on ASCII white space, compared case for case.
bool has_class(const GumboNode* n, std::string_view cls) {
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, "class");
  if (!a)
    return false;
  std::string_view list = a->value;
  size_t i = 0;
  while (i < list.size()) {
    size_t start = list.find_first_not_of(" \t\n\f\r", i);
    if (start == std::string_view::npos)
      break;
    size_t end = list.find_first_of(" \t\n\f\r", start);
    if (end == std::string_view::npos)
      end = list.size();
    if (list.substr(start, end - start) == cls)
      return true;
    i = end;
  }
  return false;
}

bool matches(const GumboNode* n, const Compound& c) {
  if (!is_element(n))
    return false;
  if (c.tag != GUMBO_TAG_UNKNOWN && n->v.element.tag != c.tag)
    return false;
  return has_class(n, c.cls);
}

const GumboVector& children(const GumboNode* n) {
  return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// Depth first in document order, the node itself first. Explicit stack: a
// page of a million nested tags must not run out of call stack.
template <class F> void walk(const GumboNode* root, F&& visit) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (!visit(n))
      return;
    if (n->type != GUMBO_NODE_DOCUMENT && !is_element(n))
      continue;
    const GumboVector& kids = children(n);
    for (unsigned i = kids.length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
}

const GumboNode* first_post(const GumboNode* root) {
  const GumboNode* found = nullptr;
  walk(root, [&](const GumboNode* n) {
    for (const Compound& c : kPost)
      if (matches(n, c)) {
        found = n;
        return false;
      }
    return true;
  });
  return found;
}

std::vector<const GumboNode*> blocks(const GumboNode* root) {
  std::vector<const GumboNode*> out;
  walk(root, [&](const GumboNode* n) {
    if (matches(n, kBlock))
      out.push_back(n);
    return true;
  });
  return out;
}

// One pass: replacing in place would move the rest of the text each time.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (size_t at = 0;;) {
    size_t hit = s.find(from, at);
    out += s.substr(at, hit - at);
    if (hit == std::string_view::npos)
      return out;
    out += to;
    at = hit + from.size();
  }
}

// Work left for the extraction, in nodes visited plus text bytes copied.
// Nested blocks are each extracted by themselves, so a page of blocks inside
// blocks would cost the square of its size without a bound.
struct Budget {
  size_t left;
  bool out = false;
  bool spend(size_t n) {
    out = out || n > left;
    left = out ? 0 : left - n;
    return !out;
  }
};

// Every text node (script and style ones too) trimmed, one a line; then
// no-break spaces as blanks, one blank between words and no empty line.
// Empty when the budget runs out.
std::string post_text_extract(const GumboNode* element, Budget& budget) {
  std::string joined;
  bool first = true;
  walk(element, [&](const GumboNode* n) {
    bool text = n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                n->type == GUMBO_NODE_CDATA;
    std::string_view t = text ? trim_ws(n->v.text.text) : std::string_view();
    if (!budget.spend(1 + t.size()))
      return false;
    if (text) {
      if (!t.empty()) {
        if (!first)
          joined += '\n';
        joined += t;
        first = false;
      }
    }
    return true;
  });
  if (budget.out)
    return {};
  joined = replace_all(joined, "\u00A0", " ");
  std::string out;
  std::string_view rest = joined;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    auto words = split_ws(line);
    if (!words.empty()) {
      if (!out.empty())
        out += '\n';
      for (size_t i = 0; i < words.size(); ++i) {
        if (i)
          out += ' ';
        out += words[i];
      }
    }
    if (nl == std::string_view::npos)
      break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::string joined_blocks(const std::vector<const GumboNode*>& found, size_t min, Budget& budget) {
  std::string out;
  for (const GumboNode* b : found) {
    std::string t = post_text_extract(b, budget);
    if (t.size() < min)
      continue;
    if (!out.empty())
      out += "\n\n";
    out += t;
  }
  return out;
}

} // namespace

std::string thread_text_of(const GumboNode* document, size_t page_bytes) {
  // Twice the page covers the post's blocks and then all of the page's,
  // unless blocks nest; or twice the tree's text, where the parser made it
  // longer than the page (a control byte becomes U+FFFD, three bytes).
  size_t tree_text = 0;
  walk(document, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
        n->type == GUMBO_NODE_CDATA)
      tree_text += std::string_view(n->v.text.text).size();
    return true;
  });
  Budget budget{2 * std::max(page_bytes, tree_text) + 4096};
  if (const GumboNode* post = first_post(document)) {
    std::string text = joined_blocks(blocks(post), kPostBlockMin, budget);
    if (text.size() >= kPostTextMin)
      return text;
  }
  return joined_blocks(blocks(document), kPageBlockMin, budget);
}

} // namespace brenvo
