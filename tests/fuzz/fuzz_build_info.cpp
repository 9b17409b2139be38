// Fuzz target: any bytes as a staged release's BUILD-INFO.json, judged against
// a fixed manifest as the staged-tree check does. A refusal is an UpdateError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/update_core.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch::update;
  static const fs::path stage = [] {
    const fs::path p = fs::temp_directory_path() / ("lumarch-fuzz-build-info-" + std::to_string(::getpid()));
    fs::create_directories(p);
    std::ofstream(p / "Lumarch-Watch") << "#!/bin/sh\n";
    fs::permissions(p / "Lumarch-Watch", fs::perms(0755));
    return p;
  }();
  std::ofstream(stage / "BUILD-INFO.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const json manifest = {{"version", "0.9.4-preview"}, {"edition", "watch"}, {"platform", "linux-x86_64"}};
  try {
    validate_build(stage, manifest);
  } catch (const UpdateError&) {
  }
  return 0;
}
