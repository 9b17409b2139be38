#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/command_line.hpp"
#include "shell/render_mode.hpp"
#include "update/package.hpp"

namespace lumarch {

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const ParsedCommandLine parsed = parse_command_line(args);
  const std::string program =
      args.empty() ? std::string("lumarch") : std::filesystem::path(args.front()).filename().string();

  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n%s: error: %s\n", parsed.usage.c_str(), program.c_str(), parsed.error.c_str());
    return 2;
  }
  const Options& o = parsed.options;
  if (o.help) {
    std::fputs(parsed.help.c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("%s %s\n", APP_NAME, VERSION);
    return 0;
  }

  if (o.update_health_file) {
    std::fprintf(stderr, "%s: the update health probe is not available in this build yet\n", program.c_str());
    return 1;
  }

  if (o.render) {
    try {
      render_file(*o.render, o.width, o.height, o.time, o.seed);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }

  std::fprintf(stderr, "%s: interactive sessions are not available in this build yet; use --render FILE\n",
               program.c_str());
  return 1;
}

}  // namespace lumarch

int main(int argc, char** argv) {
  return lumarch::run(argc, argv);
}
