// Fuzz target: any bytes as a command line, split into arguments at NUL bytes
// (the first is the program). It parses or gives an error line, and a path
// option's value is an argument's own bytes, unchanged by any text conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch;
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  const ParsedCommandLine parsed = parse_command_line(args);
  if (!parsed.error.empty() || !parsed.options.render) return 0;
  const std::string& render = *parsed.options.render;
  bool given = false;
  for (const std::string& a : args) given = given || a == render || a == "--render=" + render;
  if (!given) std::abort();
  return 0;
}
