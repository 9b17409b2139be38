// Fuzz target: any bytes as the helper's plan file, read and checked as the
// helper does before anything moves. Its refusals are exceptions that the
// helper turns into a failure result; what this looks for is memory faults
// and undefined behaviour (the replay runs under ASan and UBSan).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "helper/update_apply.hpp"
#include "update/update_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch::update;
  try {
    const json plan = parse_json(std::string(reinterpret_cast<const char*>(data), size));
    if (!plan.is_object()) return 0;
    checked_paths(plan);
    validate_staged_plan(plan);
  } catch (const std::exception&) {
  }
  return 0;
}
