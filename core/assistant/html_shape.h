// A linear pass over a page, before the HTML parser sees it, that tells
// whether parsing stays cheap. The parser scans its stack of open elements
// for nearly every tag and every attribute list for each attribute, so deep
// nesting or a huge attribute list costs time in their square.
#pragma once

#include <cstddef>
#include <string_view>

namespace brenvo {

// Deeper than this the page is not worth parsing; a browser's parser stops
// nesting at the same depth.
inline constexpr size_t kHtmlDepthBound = 512;
// No real page comes near this many attributes on one tag.
inline constexpr size_t kHtmlAttributeBound = 512;
// Nor this many tags: a thread page holds a few thousand. The parser keeps
// some hundred bytes a node, so this also bounds its memory.
inline constexpr size_t kHtmlTagBound = 131072;

// Whether the parser's open elements stay within `depth` (counted from
// above: every element the parser could still hold open counts, so the real
// depth is at most a small multiple of the count) and no tag carries more
// than `attributes` attributes, and the page has at most kHtmlTagBound start
// tags. Follows the tokenizer's states, raw text,
// comments and foreign content included, so markup that the parser reads as
// text neither hides tags from the count nor adds to it.
bool html_shape_within(std::string_view html, size_t depth = kHtmlDepthBound,
                       size_t attributes = kHtmlAttributeBound);

} // namespace brenvo
