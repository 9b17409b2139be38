/*
 * Turns the bytes waiting so far into a verdict without consuming them.
 */
#include "shell/activation_request.hpp"

namespace lumarch {

ActivationRequest judge_activation_request(const QByteArray& waiting) {
  // Comes first, so 65 bytes abort even with a whole line among them.
  if (waiting.size() > MAX_ACTIVATION_REQUEST) return ActivationRequest::Abort;
  const qsizetype end = waiting.indexOf('\n');
  if (end < 0) return ActivationRequest::Wait;
  return waiting.left(end + 1) == "show\n" ? ActivationRequest::Show : ActivationRequest::Ignore;
}

}  // namespace lumarch
