// Fuzz target: any bytes waiting on an activation connection. Only "show\n"
// within 64 bytes brings the launcher forward; more than 64 bytes are cut off.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/activation_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch;
  const QByteArray waiting(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const ActivationRequest judged = judge_activation_request(waiting);
  if (judged == ActivationRequest::Show && !waiting.startsWith("show\n")) std::abort();
  if (size > 64 && judged != ActivationRequest::Abort) std::abort();
  return 0;
}
