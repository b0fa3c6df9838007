// The forum's rule and law threads as a corpus for the assistant: each
// thread's opening post fetched once and kept in "web-index.json".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/records.h"
#include "shell/shell.h"

namespace brenvo {

class CommandRegistry;

// A thread's text in the corpus is cut to this many bytes, at a line's end
// near it, else at a character's:
// some 130,000 Cyrillic letters, more than a law thread's opening post
// holds. A stored text past it makes the file damaged.
inline constexpr size_t kWebThreadTextBound = 256u << 10;
// "web-index.json" never grows past this (about 100 threads at the text
// bound); a larger file reads as damaged.
inline constexpr size_t kWebIndexFileBound = 32u << 20;

struct WebSource {
  std::string id;
  std::string title;
  std::string href;
};

struct WebDoc {
  std::string id;
  std::string title;
  std::string href;
  std::string text;

  bool operator==(const WebDoc&) const = default;
};

struct WebCorpus {
  uint64_t at = 0;
  uint32_t ver = 0;
  std::vector<WebDoc> docs;
};

void to_json(nlohmann::ordered_json& j, const WebDoc& d);
void to_json(nlohmann::ordered_json& j, const WebCorpus& c);

Status web_source_decode(const nlohmann::json& v, const record::Where& at, WebSource& out);
Status web_corpus_decode(const nlohmann::json& v, const record::Where& at, WebCorpus& out);

// Trimmed, trailing slashes dropped, lower-cased: how two addresses of one
// thread compare.
std::string thread_key(std::string_view href);

// ai_dir() + "web-index.json".
std::string web_index_path();

// The whole index: the cached threads, then the ones fetched now; written
// when anything was fetched and at least 8 threads came together. A thread
// that found no room in the file is kept there by its address after the
// corpus ("left_out") and not fetched again; the answer is the corpus alone.
Result<WebCorpus> web_index(shell::App& app, const std::vector<WebSource>& sources);

// dirudoz_ai_index.
void register_web_index_commands(CommandRegistry& registry);

} // namespace brenvo
