// File work of the core, on host paths.
#pragma once

#include "base/files.h"

namespace platform {

using brenvo::read_whole_file;
using brenvo::replace_file;

} // namespace platform
