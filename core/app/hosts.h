// The hosts-file entry that maps the launcher's fixed host name to an address.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace brenvo {

// The new hosts text: every line of `text` that contains `name` anywhere
// (case-sensitive) is dropped, "value name" is appended, and all lines are
// joined with CR LF, the last one included. A CR directly before LF belongs to
// the line break; any other CR stays in its line.
std::string hosts_rewrite(std::string_view text, std::string_view value, std::string_view name);

// Rewrites the system's hosts file with the entry for `value`. The file must
// already exist and be UTF-8; it is replaced whole (temp file + rename). The
// error is "Нет доступа к hosts: ..." or "Не удалось записать hosts: ...".
Status add_hosts_entry(const std::string& value);

} // namespace brenvo
