// Why a file step failed, told to the player: the system's own texts are
// English, and every failure the player reads is Russian. One table for
// every module, so one errno reads the same everywhere.
#pragma once

#include <string>

namespace brenvo {

// The Russian reason for errno e, or "системная ошибка N" for one the
// table does not know.
std::string file_reason(int e);

// Why a stored record's file (the settings, the handbook preferences) that
// is there could not be read, from read_whole_file's errno: EFBIG is past
// kStoredFileReadBound, EISDIR and EINVAL are no regular file.
std::string stored_file_reason(int e);

// Why store_file(path, ...) failed: file_reason, or for a link to what is no
// file the link and what it points at, the kept names used up, or the
// folder in the way of the notice record, named.
std::string store_reason(int e, const std::string& path);

} // namespace brenvo
