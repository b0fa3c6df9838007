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

bool is_text(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
         n->type == GUMBO_NODE_CDATA;
}

// The blocks below a root, each as the run of the subtree's text nodes it
// holds: a block's text nodes are one run in document order, so one walk
// finds every block's text, however deep blocks nest in blocks.
struct Blocks {
  std::vector<std::string_view> texts; // trimmed, the empty ones left out
  std::vector<size_t> before;          // bytes of texts before each one, and all of them last
  struct Run {
    size_t begin, end;
  };
  std::vector<Run> runs; // in document order
};

Blocks blocks(const GumboNode* root) {
  Blocks b;
  b.before.push_back(0);
  // A null node closes the run of the block whose index follows it.
  struct Step {
    const GumboNode* node;
    size_t closes;
  };
  std::vector<Step> stack{{root, 0}};
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    if (!s.node) {
      b.runs[s.closes].end = b.texts.size();
      continue;
    }
    const GumboNode* n = s.node;
    if (is_text(n)) {
      std::string_view t = trim_ws(n->v.text.text);
      if (!t.empty()) {
        b.texts.push_back(t);
        b.before.push_back(b.before.back() + t.size());
      }
      continue;
    }
    if (n->type != GUMBO_NODE_DOCUMENT && !is_element(n))
      continue;
    if (matches(n, kBlock)) {
      b.runs.push_back({b.texts.size(), 0});
      stack.push_back({nullptr, b.runs.size() - 1});
    }
    const GumboVector& kids = children(n);
    for (unsigned i = kids.length; i-- > 0;)
      stack.push_back({static_cast<const GumboNode*>(kids.data[i]), 0});
  }
  return b;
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

// The text nodes of a run, one a line; then no-break spaces as blanks, one
// blank between words and no empty line.
std::string post_text_extract(const Blocks& b, const Blocks::Run& run) {
  std::string joined;
  for (size_t i = run.begin; i < run.end; ++i) {
    if (i > run.begin)
      joined += '\n';
    joined += b.texts[i];
  }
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

// The blocks' texts of at least min bytes, joined by blank lines. Nested
// blocks are each extracted by themselves, so blocks inside blocks would copy
// the square of the page's text: a block whose copy would pass what is left
// of the budget is left out, and the blocks after it are still read.
std::string joined_blocks(const GumboNode* root, size_t min, size_t budget) {
  const Blocks b = blocks(root);
  std::string out;
  for (const Blocks::Run& run : b.runs) {
    const size_t cost = b.before[run.end] - b.before[run.begin] + (run.end - run.begin);
    if (cost > budget)
      continue;
    budget -= cost;
    std::string t = post_text_extract(b, run);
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
  // Each phase may copy twice the page's text, or twice the tree's, where
  // the parser made it longer than the page (a control byte becomes U+FFFD,
  // three bytes): the post's blocks, then all of the page's.
  size_t tree_text = 0;
  walk(document, [&](const GumboNode* n) {
    if (is_text(n))
      tree_text += std::string_view(n->v.text.text).size();
    return true;
  });
  const size_t budget = 2 * std::max(page_bytes, tree_text) + 4096;
  if (const GumboNode* post = first_post(document)) {
    std::string text = joined_blocks(post, kPostBlockMin, budget);
    if (text.size() >= kPostTextMin)
      return text;
  }
  return joined_blocks(document, kPageBlockMin, budget);
}

} // namespace brenvo
