#include "base/json_strict.h"


#include <atomic>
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

// Just past the string that opens at s[i] == '"'; npos when it never ends.
size_t skip_string(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// Just past the value that starts at s[i], without building it: brackets are
// counted, not recursed into. npos when it does not end.
size_t skip_value(std::string_view s, size_t i) {
  if (i >= s.size())
    return std::string_view::npos;
  if (s[i] == '"')
    return skip_string(s, i);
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
      i = skip_string(s, i);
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
