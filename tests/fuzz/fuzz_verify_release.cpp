// Fuzz target: any bytes as a release envelope. Every refusal must be an
// UpdateError with a finished sentence; anything else escaping is a bug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "update/update_core.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch::update;
  json envelope;
  try {
    envelope = json::parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const json::exception&) {
    return 0;
  }
  try {
    verify_release(envelope, "watch", "linux-x86_64", std::string("0.9.3-preview"), 1'800'000'000);
  } catch (const UpdateError&) {
  }
  return 0;
}
