// The pinned release key, fixed when the programs are built.
#pragma once

namespace lumarch::update {

// A 32-byte Ed25519 public key as 64 lower-case hexadecimal characters.
extern const char* const PUBLIC_KEY_HEX;
// True when the build carries the test key from the repository's fixtures.
extern const bool USING_TEST_KEY;

}  // namespace lumarch::update
