/*
 * Reads the environment and the arguments where the system already hands over bytes, so they are
 * copied into owned strings without conversion.
 */
#include <cstdlib>

#include "base/utf8_text.hpp"

namespace lumarch {

std::optional<std::string> environment_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace lumarch
