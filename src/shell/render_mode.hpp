// Headless render mode: one frame of a seeded battle written to a PNG file.
#pragma once

#include <cstdint>
#include <string>

namespace lumarch {

// Writes the PNG or throws std::invalid_argument with a message for the user.
// Nothing is left at `path` when it fails.
void render_file(const std::string& path, long long width, long long height, double seconds,
                 std::int64_t seed);

// Throws std::invalid_argument when the size or the time is out of range.
void check_render_request(long long width, long long height, double seconds);

// Number of whole steps for `seconds` of battle, halves to the even neighbour.
long long render_steps(double seconds);

}  // namespace lumarch
