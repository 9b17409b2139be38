/*
 * Turns the process's affinity mask into a list of processor numbers, lowest first.
 */
#include <windows.h>

#include "raster/processors.hpp"

namespace lumarch {

std::vector<int> usable_processors() {
  std::vector<int> processors;
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (int cpu = 0; cpu < static_cast<int>(sizeof(DWORD_PTR) * 8); ++cpu)
      if (process & (DWORD_PTR{1} << cpu)) processors.push_back(cpu);
  // The call can succeed with a zero mask, for threads in several processor groups.
  if (processors.empty()) processors.push_back(0);
  return processors;
}

}  // namespace lumarch
