#include "base/json_strict.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/text.h"

namespace brenvo {

using nlohmann::json;

bool StrictJson::duplicated(const std::string& object_pointer, const std::string& key) const {
  return duplicates.count(object_pointer + "/" + json_pointer_token(key)) > 0;
}

// Nesting depth of the text's arrays and objects, strings skipped; stops
// counting once past the bound.
bool json_nesting_within(std::string_view s, int bound) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > bound)
        return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && json_space(s[i]))
    ++i;
  return i;
}

bool line_end(char c) { return c == '\n' || c == '\r'; }

// Just past the string that opens at s[i] == '"'; npos when it never ends.
// On a line, JSON has no raw line break inside a string: a line end ends
// it unclosed (npos too), whatever an escape before it seems to say.
size_t skip_string(std::string_view s, size_t i, bool on_line = false) {
  for (++i; i < s.size(); ++i) {
    if (on_line && line_end(s[i]))
      return std::string_view::npos;
    if (s[i] == '\\') {
      if (on_line && i + 1 < s.size() && line_end(s[i + 1]))
        return std::string_view::npos;
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Where the line that holds s[i] ends (its LF or CR), or the text's end.
size_t end_of_line(std::string_view s, size_t i) {
  const size_t at = s.find_first_of("\r\n", i);
  return at == std::string_view::npos ? s.size() : at;
}

// Just past the value that starts at s[i], without building it: brackets are
// counted, not recursed into. npos when it does not end. On a line, a string
// ends at its line's end (npos for a string value; inside a container the
// skip goes on from there).
size_t skip_value(std::string_view s, size_t i, bool on_line = false) {
  if (i >= s.size())
    return std::string_view::npos;
  if (s[i] == '"')
    return skip_string(s, i, on_line);
  if (s[i] != '{' && s[i] != '[') {
    size_t end = i;
    while (end < s.size() && !json_space(s[end]) && s[end] != ',' && s[end] != '}' &&
           s[end] != ']')
      ++end;
    return end == i ? std::string_view::npos : end;
  }
  size_t depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      const size_t from = i;
      i = skip_string(s, i, on_line);
      if (i == std::string_view::npos && on_line && end_of_line(s, from) < s.size())
        i = end_of_line(s, from);
      if (i == std::string_view::npos)
        return i;
      continue;
    }
    if (c == '{' || c == '[')
      ++depth;
    else if ((c == '}' || c == ']') && --depth == 0)
      return i + 1;
    ++i;
  }
  return std::string_view::npos;
}

} // namespace

std::optional<json> json_member_alone(std::string_view s, std::string_view key) {
  std::optional<json> found;
  size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{')
    return found;
  i = skip_space(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    size_t key_end = skip_string(s, i);
    if (key_end == std::string_view::npos)
      break;
    auto name = parse_strict_json(s.substr(i, key_end - i));
    i = skip_space(s, key_end);
    if (!name || i >= s.size() || s[i] != ':')
      break;
    size_t start = skip_space(s, i + 1);
    size_t end = skip_value(s, start);
    if (end == std::string_view::npos)
      break;
    if (name->value == key) {
      auto v = parse_strict_json(s.substr(start, end - start));
      found = v ? std::optional<json>(std::move(v->value)) : std::nullopt;
    }
    i = skip_space(s, end);
    if (i >= s.size() || s[i] != ',')
      break;
    i = skip_space(s, i + 1);
  }
  return found;
}

namespace {

// Reads one value at a time, as parse_salvaging says. Containers recurse
// once per level up to the depth bound; past it they are only skipped.
class Salvager {
public:
  Salvager(std::string_view s, SalvagedJson& out) : s_(s), out_(out) {}

  // in_object: whether the value is a member's (else an element's or the
  // top's), for what may follow it on its line.
  std::optional<json> value(int depth, const std::string& pointer, bool in_object) {
    i_ = skip_space(s_, i_);
    if (i_ >= s_.size())
      return stop(i_);
    const size_t start = i_;
    const char c = s_[i_];
    if (c == ',' || c == '}' || c == ']') { // no value at all: left out, the rest read on
      fault(start);
      return std::nullopt;
    }
    if ((c == '{' || c == '[') && depth < kJsonDepthBound)
      return c == '{' ? object(depth, pointer) : array(depth, pointer);
    const size_t end = skip_value(s_, i_, true);
    if (end == std::string_view::npos) {
      // A text left open, or closed by an escaped quote (a folder path
      // ending in one backslash), ends with its line: it alone is lost.
      if (c == '"' && end_of_line(s_, start) < s_.size()) {
        fault(start);
        i_ = end_of_line(s_, start);
        return std::nullopt;
      }
      return stop(start);
    }
    i_ = end;
    // A quote inside a text ends it early: what is left of the line then
    // follows it. Such a text is left out, never read cut.
    if (c == '{' || c == '[' || (c == '"' && !ends_cleanly(in_object))) {
      fault(start);
      return std::nullopt;
    }
    auto v = parse_strict_json(s_.substr(start, end - start));
    if (!v) {
      fault(start);
      return std::nullopt;
    }
    return std::move(v->value);
  }

  size_t at() const { return i_; }
  bool stopped() const { return stopped_; }
  void fault(size_t at) {
    if (out_.whole) {
      out_.whole = false;
      out_.broken_at = at;
    }
  }

private:
  std::nullopt_t stop(size_t at) {
    fault(at);
    stopped_ = true;
    i_ = s_.size();
    return std::nullopt;
  }
  // What a container read until the text stopped: kept when it holds anything.
  std::optional<json> partial(json v, size_t at) {
    (void)stop(at);
    if (v.empty())
      return std::nullopt;
    return v;
  }
  // One member or element read: kept, or noted as left out (and, when the
  // text stopped inside it, as cut off too).
  // A container cut off after a member it holds was noted is named by that
  // member alone: it says where the cut is.
  void note(const std::string& pointer, const std::optional<json>& v) {
    if (v && stopped_ && !out_.unread.empty() &&
        out_.unread.back().compare(0, pointer.size() + 1, pointer + "/") == 0)
      return;
    if (!v || stopped_)
      out_.unread.push_back(pointer);
  }

  // Where a hand edit broke a container (a comment, a missing or extra comma,
  // a key in single quotes or none): the reading picks up again at the next
  // line that starts a member at the container's own level, so the slip
  // costs only the lines it spoils. Members those lines seem to name are
  // noted as left out.
  enum class PickUp { Member, Closed, Other, End };

  bool starts_member(size_t j, bool in_object) const {
    if (j >= s_.size())
      return false;
    const char c = s_[j];
    if (!in_object) {
      if (c == '"' || c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9'))
        return true;
      for (std::string_view w : {"true", "false", "null"})
        if (s_.substr(j, w.size()) == w)
          return true;
      return false;
    }
    if (c != '"')
      return false;
    const size_t end = skip_string(s_, j, true);
    if (end == std::string_view::npos)
      return false;
    const size_t colon = skip_space(s_, end);
    return colon < s_.size() && s_[colon] == ':';
  }

  size_t skip_blanks(size_t j) const {
    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t'))
      ++j;
    return j;
  }

  bool comment_at(size_t j) const {
    return j + 1 < s_.size() && s_[j] == '/' && (s_[j + 1] == '/' || s_[j + 1] == '*');
  }

  // Whether the text value that ends at i_ ends there: what follows on its
  // line is a comma, a closer, a comment, the line's end or, a comma
  // missing, the next member. Else a quote inside the text closed it early.
  bool ends_cleanly(bool in_object) const {
    const size_t k = skip_blanks(i_);
    if (k >= s_.size() || line_end(s_[k]) || comment_at(k) || s_[k] == ',' || s_[k] == '}' ||
        s_[k] == ']')
      return true;
    if (in_object)
      return starts_member(k, true);
    return s_[k] == '"' || s_[k] == '{' || s_[k] == '[';
  }

  // The member a spoilt line gives ('key': or key:), noted as left out.
  void note_loose_member(const std::string& pointer, size_t j) {
    j = skip_blanks(j);
    char quote = 0;
    if (j < s_.size() && (s_[j] == '\'' || s_[j] == '"'))
      quote = s_[j++];
    const size_t from = j;
    while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_'))
      ++j;
    if (j == from)
      return;
    const std::string name(s_.substr(from, j - from));
    if (quote && (j >= s_.size() || s_[j++] != quote))
      return;
    j = skip_blanks(j);
    if (j < s_.size() && s_[j] == ':')
      note_unread(pointer + "/" + json_pointer_token(name));
  }

  // Just past the comment at j: a // one ends with its line, a /* one past
  // its */. One that is never closed is taken as the slip and ends with its
  // line too, so it costs no more than one. What a comment holds, members
  // too, is never read.
  size_t skip_comment(size_t j) {
    if (s_[j + 1] == '*' && j < unclosed_from_) {
      const size_t close = s_.find("*/", j + 2);
      if (close != std::string_view::npos)
        return close + 2;
      unclosed_from_ = j; // no later one closes either: searched once, not once each
    }
    return end_of_line(s_, j);
  }

  void note_unread(const std::string& pointer) {
    if (std::find(out_.unread.begin(), out_.unread.end(), pointer) == out_.unread.end())
      out_.unread.push_back(pointer);
  }

  PickUp pick_up(const std::string& pointer, bool in_object) {
    const char close = in_object ? '}' : ']';
    fault(i_);
    size_t j = i_;
    if (in_object)
      note_loose_member(pointer, j);
    int depth = 0;
    while (j < s_.size()) {
      const char c = s_[j];
      if (c == '"') {
        // One left open ends with its line: the next line starts afresh.
        const size_t end = skip_string(s_, j, true);
        j = end != std::string_view::npos ? end : end_of_line(s_, j);
        continue;
      }
      if (comment_at(j)) {
        j = skip_comment(j);
        const size_t k = skip_blanks(j);
        if (depth == 0 && k < s_.size() && !line_end(s_[k]) && starts_member(k, in_object)) {
          i_ = k; // a member after the comment's end, on its line
          return PickUp::Member;
        }
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) {
          i_ = j;
          return c == close ? PickUp::Closed : PickUp::Other;
        }
        --depth;
      } else if ((c == '\n' || c == '\r') && depth == 0) {
        const size_t k = skip_blanks(j + 1);
        if (starts_member(k, in_object)) {
          i_ = k;
          return PickUp::Member;
        }
        if (in_object)
          note_loose_member(pointer, k);
        j = k;
        continue;
      }
      ++j;
    }
    i_ = s_.size();
    return PickUp::End;
  }

  // After a break inside a container: on with the next member (true), or
  // the container ends here (false, with `done` its value).
  bool go_on(PickUp p, json& container, std::optional<json>& done) {
    switch (p) {
    case PickUp::Member:
      return true;
    case PickUp::Closed:
      ++i_;
      done = std::move(container);
      return false;
    case PickUp::Other: // a closer of an outer level: this one ends unclosed
      done = std::move(container);
      return false;
    case PickUp::End:
      done = partial(std::move(container), i_);
      return false;
    }
    return false;
  }

  std::optional<json> object(int depth, const std::string& pointer) {
    json obj = json::object();
    i_ = skip_space(s_, i_ + 1);
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return obj;
    }
    std::optional<json> done;
    for (;;) {
      i_ = skip_space(s_, i_);
      if (i_ >= s_.size())
        return partial(std::move(obj), i_);
      if (s_[i_] == '}') { // after a comma
        fault(i_);
        ++i_;
        return obj;
      }
      if (s_[i_] != '"') {
        if (go_on(pick_up(pointer, true), obj, done))
          continue;
        return done;
      }
      const size_t key_end = skip_string(s_, i_, true);
      if (key_end == std::string_view::npos) {
        if (end_of_line(s_, i_) >= s_.size())
          return partial(std::move(obj), i_);
        if (go_on(pick_up(pointer, true), obj, done)) // a key left open spoils its line
          continue;
        return done;
      }
      auto name = parse_strict_json(s_.substr(i_, key_end - i_));
      const size_t colon = skip_space(s_, key_end);
      if (colon >= s_.size())
        return partial(std::move(obj), colon);
      if (s_[colon] != ':') {
        if (name)
          note_unread(pointer + "/" + json_pointer_token(name->value.get<std::string>()));
        i_ = colon;
        if (go_on(pick_up(pointer, true), obj, done))
          continue;
        return done;
      }
      if (!name)
        fault(i_); // its value is read past, under no name
      i_ = colon + 1;
      const std::string key = name ? name->value.get<std::string>() : std::string();
      const std::string child = pointer + "/" + json_pointer_token(key);
      auto v = value(depth + 1, child, true);
      if (name) {
        note(child, v);
        if (v) {
          if (obj.contains(key))
            out_.duplicates.insert(child);
          obj[key] = std::move(*v);
        }
      }
      if (stopped_)
        return obj.empty() ? std::nullopt : std::optional<json>(std::move(obj));
      i_ = skip_space(s_, i_);
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return obj;
      }
      if (i_ >= s_.size())
        return partial(std::move(obj), i_);
      if (s_[i_] == '"') { // a missing comma: the next key stands here
        fault(i_);
        continue;
      }
      if (go_on(pick_up(pointer, true), obj, done))
        continue;
      return done;
    }
  }

  std::optional<json> array(int depth, const std::string& pointer) {
    json arr = json::array();
    i_ = skip_space(s_, i_ + 1);
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return arr;
    }
    std::optional<json> done;
    for (;;) {
      const std::string child = pointer + "/" + std::to_string(arr.size());
      auto v = value(depth + 1, child, false);
      note(child, v);
      if (v)
        arr.push_back(std::move(*v));
      else if (!stopped_)
        arr.push_back(nullptr); // the elements after it keep their places
      if (stopped_)
        return arr.empty() ? std::nullopt : std::optional<json>(std::move(arr));
      i_ = skip_space(s_, i_);
      if (i_ < s_.size() && s_[i_] == ',') {
        i_ = skip_space(s_, i_ + 1);
        if (i_ < s_.size() && s_[i_] == ']') { // a comma after the last
          fault(i_);
          ++i_;
          return arr;
        }
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return arr;
      }
      if (i_ >= s_.size())
        return partial(std::move(arr), i_);
      if (s_[i_] == '"' || s_[i_] == '{' || s_[i_] == '[') { // a missing comma
        fault(i_);
        continue;
      }
      if (go_on(pick_up(pointer, false), arr, done))
        continue;
      return done;
    }
  }

  std::string_view s_;
  SalvagedJson& out_;
  size_t i_ = 0;
  bool stopped_ = false;
  size_t unclosed_from_ = std::string_view::npos; // no "*/" follows a /* from here on
};

} // namespace

SalvagedJson parse_salvaging(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  size_t offset = 0;
  if (text.substr(0, kBom.size()) == kBom) {
    text.remove_prefix(kBom.size());
    offset = kBom.size();
  }
  SalvagedJson out;
  if (auto strict = parse_strict_json(text)) {
    out.value = std::move(strict->value);
    out.duplicates = std::move(strict->duplicates);
    return out;
  }
  Salvager reader(text, out);
  auto v = reader.value(0, "", false);
  if (!reader.stopped() && skip_space(text, reader.at()) < text.size())
    reader.fault(skip_space(text, reader.at()));
  reader.fault(0); // the strict reading failed, so something is broken
  out.broken_at += offset;
  out.value = v ? std::move(*v) : json(nullptr);
  return out;
}

std::string json_pointer_token(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

namespace {

// Builds the value like nlohmann's own DOM parser, but notes repeated keys.
// A member's slot is taken when its key is read, so a key costs one map
// insertion, as in nlohmann's. An open array's elements wait in one scratch
// stack shared by every level and move into the array, sized once, when it
// closes: no element vector grows step by step. The pointer of a member is
// only spelt out when its key repeats, from the frames' keys (map keys do not
// move) and indexes, so memory stays in proportion to the text however deep
// it nests.
class DomSax final : public nlohmann::json_sax<json> {
public:
  explicit DomSax(StrictJson& out) : out_(out) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(v)); }

  bool start_object(std::size_t) override { return open(json::object(), false); }
  bool key(string_t& k) override {
    auto& members = *node(frames_.back()).get_ptr<json::object_t*>();
    auto [at, fresh] = members.try_emplace(std::move(k));
    if (!fresh)
      out_.duplicates.insert(pointer_to(at->first));
    member_ = &at->second;
    member_key_ = &at->first;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array(), true); }
  bool end_array() override {
    const Frame f = frames_.back();
    frames_.pop_back();
    auto& elements = *node(f).get_ptr<json::array_t*>();
    elements.reserve(scratch_.size() - f.first);
    for (size_t i = f.first; i < scratch_.size(); ++i)
      elements.push_back(std::move(scratch_[i]));
    scratch_.resize(f.first);
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

private:
  // Where a value is: a fixed node (the root, an object member), or an
  // element of an open array, at a place in scratch_ (which moves).
  struct Place {
    json* fixed;
    size_t at;
  };
  struct Frame {
    Place place;
    bool array;
    size_t first;           // an array's first element in scratch_
    const std::string* key; // the member it is, or null: an element
    size_t index;           // which element it is, when it is one
  };

  json& node(const Frame& f) { return f.place.fixed ? *f.place.fixed : scratch_[f.place.at]; }

  bool open(json container, bool array) {
    if (frames_.size() >= static_cast<size_t>(kJsonDepthBound)) {
      error_ = "nesting deeper than " + std::to_string(kJsonDepthBound) + " levels";
      return false;
    }
    const std::string* key = nullptr;
    size_t index = 0;
    if (!frames_.empty()) {
      if (frames_.back().array)
        index = scratch_.size() - frames_.back().first;
      else
        key = member_key_;
    }
    const Place at = place(std::move(container));
    frames_.push_back(Frame{at, array, scratch_.size(), key, index});
    return true;
  }

  // The pointer of member `key` of the innermost open object.
  std::string pointer_to(const std::string& key) const {
    std::string p;
    for (size_t i = 1; i < frames_.size(); ++i) {
      p += '/';
      p += frames_[i].key ? json_pointer_token(*frames_[i].key) : std::to_string(frames_[i].index);
    }
    p += '/';
    p += json_pointer_token(key);
    return p;
  }

  // Stores v where the parser stands. A repeated key's value replaces the
  // earlier one, as nlohmann does.
  template <class V> Place place(V&& v) {
    if (frames_.empty()) {
      out_.value = json(std::forward<V>(v));
      return {&out_.value, 0};
    }
    if (frames_.back().array) {
      scratch_.emplace_back(std::forward<V>(v));
      return {nullptr, scratch_.size() - 1};
    }
    *member_ = json(std::forward<V>(v));
    return {member_, 0};
  }
  template <class V> bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }

  StrictJson& out_;
  std::vector<Frame> frames_;
  std::vector<json> scratch_;               // the elements of the open arrays, innermost last
  json* member_ = nullptr;                  // the slot key() took
  const std::string* member_key_ = nullptr; // its key, as the map holds it
  std::string error_;
};

} // namespace

Result<StrictJson> parse_strict_json(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return err("byte-order mark at the start of the text");
  if (!valid_utf8(text))
    return err("text is not valid UTF-8");
  StrictJson out;
  DomSax sax(out);
  bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  if (!ok)
    return err(sax.error().empty() ? "invalid JSON" : sax.error());
  return out;
}

} // namespace brenvo
