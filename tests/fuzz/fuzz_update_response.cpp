// Fuzz target: any bytes as the update service's answer. It is an offer, no
// offer, or a refusal: the panel's sentence (UpdateError) or, for JSON that is
// not an object, the general one (std::runtime_error). A JSON library error
// escaping (a number out of range, say) is a bug.
#include <cstddef>
#include <cstdint>
#include <string>

#include "update/update_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch::update;
  try {
    read_update_response(std::string(reinterpret_cast<const char*>(data), size), "watch", "linux-x86_64",
                         1'700'000'000);
  } catch (const UpdateError&) {
  } catch (const json::exception&) {
    throw;
  } catch (const std::runtime_error&) {
  }
  return 0;
}
