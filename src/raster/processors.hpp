// The processors this process may run on, and keeping a thread on one of them.
// One file for Linux, one for Windows.
#pragma once

#include <vector>

namespace lumarch {

// The processors the process may use (its affinity mask: taskset, cgroups and
// containers narrow it), in the system's numbering; never empty.
std::vector<int> usable_processors();

// Keeps the calling thread on `processor`, one of usable_processors(); false
// when the system refuses, which leaves the thread where the system puts it.
bool keep_thread_on(int processor);

}  // namespace lumarch
