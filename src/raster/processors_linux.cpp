/*
 * Reads the calling thread's affinity mask and lists its set bits in ascending order.
 */
#include <sched.h>

#include "raster/processors.hpp"

namespace lumarch {

std::vector<int> usable_processors() {
  std::vector<int> processors;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  // A failed call leaves the list empty too.
  if (processors.empty()) processors.push_back(0);
  return processors;
}

}  // namespace lumarch
