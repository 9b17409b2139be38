// Where the helper is not built for Windows there are no Windows calls: the
// Windows entry refuses (its rules still run against a fake in the tests).
#include "helper/windows_apply.hpp"

namespace lumarch::update::windows {

WindowsApi* system_api() {
  return nullptr;
}

std::vector<std::string> command_line_arguments() {
  return {};
}

}  // namespace lumarch::update::windows
