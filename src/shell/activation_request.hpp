// What a second start's request to the running instance asks for, judged from
// the bytes waiting on its connection: exactly "show\n", in at most 64 bytes.
#pragma once

#include <QByteArray>

namespace lumarch {

inline constexpr qsizetype MAX_ACTIVATION_REQUEST = 64;

enum class ActivationRequest {
  Wait,    // no whole line yet
  Show,    // "show\n": bring the launcher forward, then disconnect
  Ignore,  // any other line: disconnect without effect
  Abort,   // more than 64 bytes at once: cut off unread
};

ActivationRequest judge_activation_request(const QByteArray& waiting);

}  // namespace lumarch
