// Fuzz target: any bytes as a preferences file. Text that is not JSON is
// refused as such; anything else gives a record, never an exception, and the
// record survives its own file form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch;
  ordered_json parsed;
  try {
    parsed = parse_lenient_json(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const ordered_json::parse_error&) {
    return 0;
  }
  const Preferences prefs = Preferences::from_dict(parsed);
  if (Preferences::from_dict(parse_lenient_json(preferences_text(prefs))) != prefs) std::abort();
  return 0;
}
