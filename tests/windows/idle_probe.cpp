// Runs the program's idle probe once and prints what it read, for the Wine
// tests: "supported SECONDS locked inhibited" as 0/1 flags and seconds.
#include <cstdio>

#include "shell/platforms.hpp"

int main() {
  const lumarch::IdleState s = lumarch::read_idle();
  std::printf("%d %.3f %d %d\n", s.supported ? 1 : 0, s.seconds, s.locked ? 1 : 0, s.inhibited ? 1 : 0);
  return 0;
}
