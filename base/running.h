// Whether a process is a running copy of this program: the writers of the
// temporaries and capture files that a killed run leaves behind.
#pragma once

#include <sys/types.h>

namespace brenvo {

// The same executable as this process (pid itself counts). A process whose
// executable may not be read counts as running: only a writer known to
// have ended leaves its files to be removed.
bool program_running(pid_t pid);

} // namespace brenvo
