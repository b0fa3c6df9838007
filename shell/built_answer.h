// An answer whose text the program wrote as JSON itself (a dump, its own JSON
// writer), which a page's channel need not check again: on an answer of a
// megabyte the check costs as much as writing it. Never for text from a peer,
// a file or the page.
#pragma once

#include <string>
#include <utility>

#include "shell/shell.h"

namespace shell {

// Set only while resolve_built answers: a Reply's sink runs inside resolve(),
// on the answering thread, so the channel reads it there.
inline thread_local bool answer_built = false;

inline bool resolve_built(Reply& reply, std::string value_json) {
  struct Scope {
    Scope() { answer_built = true; }
    ~Scope() { answer_built = false; }
  } scope;
  return reply.resolve(std::move(value_json));
}

} // namespace shell
