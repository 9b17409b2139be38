// The processors this process may run on. One file for Linux, one for Windows.
#pragma once

#include <vector>

namespace lumarch {

// The processors the process may use (its affinity mask: taskset, cgroups and
// containers narrow it), in the system's numbering; never empty.
std::vector<int> usable_processors();

}  // namespace lumarch
