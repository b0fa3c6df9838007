#include "core/assistant/html_shape.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace brenvo {

namespace {

constexpr size_t npos = std::string_view::npos;

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The tokenizer's white space; CR counts, as the input stream turns it into LF.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

template <size_t N> bool one_of(std::string_view name, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Inserted and popped at once by the parser.
constexpr std::array<std::string_view, 20> kVoid = {
    "area", "base", "basefont", "bgsound", "br",    "col",   "embed", "frame", "hr",    "image",
    "img",  "input", "keygen",  "link",    "meta",  "param", "source", "track", "wbr", "command"};
// Start tags that take the parser out of SVG or MathML content.
constexpr std::array<std::string_view, 45> kBreakout = {
    "b",  "big", "blockquote", "body", "br",  "center", "code",    "dd",   "div",  "dl",   "dt",   "em",
    "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head",   "hr",      "i",    "img",  "li",   "listing",
    "menu", "meta", "nobr", "ol", "p",  "pre",  "ruby", "s",  "small", "span", "strong", "strike", "sub",
    "sup", "table", "tt", "u",  "ul",  "var", "font"};
// Foreign names whose meaning hangs on details this pass does not follow.
constexpr std::array<std::string_view, 3> kForeignOdd = {"annotation-xml", "mglyph", "malignmark"};
constexpr std::array<std::string_view, 6> kRawText = {"style",   "xmp",      "iframe",
                                                      "noembed", "noframes", "textarea"};

// A start tag of one of these closes an open one of its group on top.
int sibling_group(std::string_view name) {
  if (name == "p")
    return 1;
  if (name == "li")
    return 2;
  if (name == "dd" || name == "dt")
    return 3;
  if (name == "option")
    return 4;
  if (name == "td" || name == "th")
    return 5;
  if (name == "tr")
    return 6;
  return 0;
}

enum class Ns { Html, Svg, MathMl };

struct Open {
  std::string name;
  Ns ns;
  bool integration; // foreign, with HTML content
};

// One pass of the tokenizer's states; the tree is followed only as far as
// it decides how the tokenizer reads on (raw text, foreign content). Where
// that cannot be told without the whole tree builder, the page is refused.
class Scan {
public:
  Scan(std::string_view s, size_t depth, size_t attributes)
      : s_(s), depth_(depth), attributes_(attributes) {}

  bool run() {
    while (ok_ && i_ < s_.size()) {
      size_t lt = s_.find('<', i_);
      if (lt == npos || lt + 1 >= s_.size())
        return ok_;
      i_ = lt + 1;
      char c = s_[i_];
      if (c == '!')
        declaration();
      else if (c == '/')
        end_tag();
      else if (c == '?')
        i_ = after(s_.find('>', i_));
      else if (alpha(c))
        start_tag();
    }
    return ok_;
  }

private:
  static size_t after(size_t at) { return at == npos ? npos : at + 1; }

  bool in_foreign() const { return !open_.empty() && open_.back().ns != Ns::Html; }
  bool html_context() const { return !in_foreign() || open_.back().integration; }

  void declaration() {
    std::string_view rest = s_.substr(i_ + 1);
    if (rest.substr(0, 2) == "--") {
      // Ends at "-->" or "--!>", also right after the opening ("<!-->", "<!--->").
      size_t a = s_.find("-->", i_ - 1 + 2);
      size_t b = s_.find("--!>", i_ - 1 + 2);
      i_ = std::min(a == npos ? npos : a + 3, b == npos ? npos : b + 4);
    } else if (rest.substr(0, 7) == "[CDATA[" && in_foreign()) {
      i_ = s_.find("]]>", i_ + 8);
      i_ = i_ == npos ? npos : i_ + 3;
    } else {
      i_ = after(s_.find('>', i_)); // doctype or bogus comment
    }
  }

  // The tag name at i_, lower-cased; i_ moves past it.
  std::string name() {
    std::string out;
    while (i_ < s_.size() && !space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>')
      out += lower(s_[i_++]);
    return out;
  }

  // The attribute states up to the tag's '>'; false at the end of the text,
  // where the tag is dropped.
  bool attributes(size_t& count, bool& self_closing) {
    count = 0;
    self_closing = false;
    for (;;) {
      while (i_ < s_.size() && space(s_[i_]))
        ++i_;
      if (i_ >= s_.size())
        return false;
      char c = s_[i_];
      if (c == '>') {
        ++i_;
        return true;
      }
      if (c == '/') {
        ++i_;
        if (i_ < s_.size() && s_[i_] == '>') {
          self_closing = true;
          ++i_;
          return true;
        }
        continue;
      }
      // A name; its first character may be anything, '=' included.
      ++count;
      ++i_;
      while (i_ < s_.size() && !space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' && s_[i_] != '=')
        ++i_;
      while (i_ < s_.size() && space(s_[i_]))
        ++i_;
      if (i_ >= s_.size() || s_[i_] != '=')
        continue;
      ++i_;
      while (i_ < s_.size() && space(s_[i_]))
        ++i_;
      if (i_ >= s_.size())
        return false;
      if (s_[i_] == '"' || s_[i_] == '\'') {
        size_t close = s_.find(s_[i_], i_ + 1);
        if (close == npos)
          return false;
        i_ = close + 1;
      } else {
        while (i_ < s_.size() && !space(s_[i_]) && s_[i_] != '>')
          ++i_;
      }
    }
  }

  // A tag's name and attributes up to its '>'; false at the end of the text
  // or past the attribute bound.
  bool read_tag(std::string& tag, size_t& count, bool& self_closing) {
    tag = name();
    if (!attributes(count, self_closing)) {
      i_ = npos;
      return false;
    }
    ok_ = count <= attributes_;
    return ok_;
  }

  void end_tag() {
    ++i_; // past '/'
    if (i_ >= s_.size())
      return;
    if (s_[i_] == '>') {
      ++i_;
      return;
    }
    if (!alpha(s_[i_])) {
      i_ = after(s_.find('>', i_)); // bogus comment
      return;
    }
    std::string tag;
    size_t count;
    bool self_closing;
    if (!read_tag(tag, count, self_closing))
      return;
    if (open_.empty())
      return;
    if (open_.back().name == tag) {
      pop_to(open_.size() - 1);
      return;
    }
    // Other HTML end tags pop nothing here: what the parser pops, it may
    // open again. In foreign content it pops to the element named, while no
    // HTML element stands in between; past one it cannot be followed
    // without its tree.
    for (size_t k = open_.size(); k-- > 0 && open_[k].ns != Ns::Html;)
      if (open_[k].name == tag) {
        pop_to(k);
        return;
      }
    if (in_foreign())
      ok_ = false;
  }

  void start_tag() {
    std::string tag;
    size_t count;
    bool self_closing;
    if (!read_tag(tag, count, self_closing))
      return;
    if (++tags_ > kHtmlTagBound) {
      ok_ = false;
      return;
    }
    if (!html_context()) {
      // Foreign content: the element keeps the namespace it is put in.
      if (one_of(tag, kBreakout) || one_of(tag, kForeignOdd)) {
        ok_ = false;
        return;
      }
      Ns ns = open_.back().ns;
      if (!self_closing)
        push(Open{tag, ns, integration(ns, tag)});
      return;
    }
    if (tag == "html" || tag == "body") {
      // Their attributes join the element there is; a list that keeps
      // growing is as costly as one long one.
      merged_ += count;
      ok_ = merged_ <= attributes_;
      return;
    }
    if (tag == "head")
      return;
    if (tag == "frameset" || one_of(tag, kForeignOdd)) {
      ok_ = false; // how the tokenizer reads on then hangs on the tree
      return;
    }
    if (tag == "svg" || tag == "math") {
      if (!self_closing)
        push(Open{tag, tag == "svg" ? Ns::Svg : Ns::MathMl, false});
      return;
    }
    if (one_of(tag, kVoid))
      return;
    if (int group = sibling_group(tag); group && !open_.empty() && open_.back().ns == Ns::Html &&
                                        sibling_group(open_.back().name) == group)
      pop_to(open_.size() - 1);
    push(Open{tag, Ns::Html, false});
    if (!ok_)
      return;
    if (tag == "script") {
      i_ = script_end(i_);
    } else if (tag == "plaintext" || tag == "title" || one_of(tag, kRawText)) {
      // Inside a select the parser ignores these, and their text is markup.
      if (selects_ > 0) {
        ok_ = false;
        return;
      }
      i_ = tag == "plaintext" ? npos : text_end(i_, tag);
    }
  }

  static bool integration(Ns ns, std::string_view tag) {
    if (ns == Ns::Svg)
      return tag == "foreignobject" || tag == "desc" || tag == "title";
    return tag == "mi" || tag == "mo" || tag == "mn" || tag == "ms" || tag == "mtext";
  }

  static bool is_select(const Open& o) { return o.ns == Ns::Html && o.name == "select"; }

  void push(Open o) {
    selects_ += is_select(o);
    open_.push_back(std::move(o));
    if (open_.size() > depth_)
      ok_ = false;
  }
  void pop_to(size_t k) {
    while (open_.size() > k) {
      selects_ -= is_select(open_.back());
      open_.pop_back();
    }
  }

  // Whether s_ at `at` starts "</" + tag (any case) + a character that ends
  // a tag name.
  bool end_tag_at(size_t at, std::string_view tag) const {
    if (at + 2 + tag.size() >= s_.size() || s_[at] != '<' || s_[at + 1] != '/')
      return false;
    for (size_t k = 0; k < tag.size(); ++k)
      if (lower(s_[at + 2 + k]) != tag[k])
        return false;
    char c = s_[at + 2 + tag.size()];
    return space(c) || c == '/' || c == '>';
  }

  // Past the end tag that closes raw text or RCDATA (the attributes of the
  // end tag included), npos when the text runs to the end.
  size_t close_from(size_t at, std::string_view tag) {
    i_ = at + 2 + tag.size();
    size_t count;
    bool self_closing;
    return attributes(count, self_closing) ? i_ : npos;
  }

  size_t text_end(size_t from, std::string_view tag) {
    for (size_t at = s_.find("</", from); at != npos; at = s_.find("</", at + 1))
      if (end_tag_at(at, tag))
        return close_from(at, tag);
    return npos;
  }

  // The script data states, escaped and double-escaped ones included.
  size_t script_end(size_t from) {
    enum State { Data, Escaped, Dash, DashDash, Double, DoubleDash, DoubleDashDash };
    State st = Data;
    auto word_at = [&](size_t at) { // "script" and a name's end, any case
      if (at + 6 >= s_.size())
        return false;
      for (size_t k = 0; k < 6; ++k)
        if (lower(s_[at + k]) != "script"[k])
          return false;
      char c = s_[at + 6];
      return space(c) || c == '/' || c == '>';
    };
    for (size_t at = from; at < s_.size(); ++at) {
      char c = s_[at];
      bool doubled = st >= Double;
      if (c == '<') {
        if (!doubled && end_tag_at(at, "script"))
          return close_from(at, "script");
        if (st == Data) {
          if (s_.compare(at, 4, "<!--") == 0) {
            st = DashDash;
            at += 3;
          }
          continue;
        }
        if (!doubled && at + 1 < s_.size() && word_at(at + 1)) {
          st = Double;
          at += 6;
        } else if (doubled && at + 1 < s_.size() && s_[at + 1] == '/' && word_at(at + 2)) {
          st = Escaped;
          at += 7;
        } else {
          st = doubled ? Double : Escaped;
        }
        continue;
      }
      if (st == Data)
        continue;
      if (c == '-') {
        st = st == Escaped ? Dash : st == Double ? DoubleDash : doubled ? DoubleDashDash : DashDash;
      } else if (c == '>' && (st == DashDash || st == DoubleDashDash)) {
        st = Data;
      } else {
        st = doubled ? Double : Escaped;
      }
    }
    return npos;
  }

  std::string_view s_;
  size_t depth_;
  size_t attributes_;
  size_t i_ = 0;
  size_t merged_ = 0;
  size_t tags_ = 0;
  size_t selects_ = 0;
  bool ok_ = true;
  std::vector<Open> open_;
};

} // namespace

bool html_shape_within(std::string_view html, size_t depth, size_t attributes) {
  return Scan(html, depth, attributes).run();
}

} // namespace brenvo
