// Fuzz target: any bytes as the records an update leaves for the next start,
// "update-result.json" and "update-pending.json" (the first byte picks which,
// or both); the launcher's status line is read from them. Reading them never
// fails: an unreadable record gives no line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/update_client.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch::update;
  static const fs::path folder = [] {
    const fs::path p = fs::temp_directory_path() / ("lumarch-fuzz-records-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::error_code ec;
  fs::remove(folder / "update-result.json", ec);
  fs::remove(folder / PENDING_RECORD, ec);
  if (data[0] & 1) std::ofstream(folder / "update-result.json", std::ios::binary) << text;
  if (data[0] & 2) std::ofstream(folder / PENDING_RECORD, std::ios::binary) << text;
  last_update_outcome(folder, "0.9.4-preview");
  return 0;
}
