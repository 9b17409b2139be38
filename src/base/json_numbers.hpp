// JSON numbers beyond what the machine holds. A reader must not lose a whole
// document to one such number: an integer beyond 64 bits stays an integer (the
// nearest 64-bit bound), and a real beyond the double range becomes null, so it
// fails only the test of the member that holds it.
#pragma once

#include <string>

namespace lumarch {

// `text` with every out-of-range number literal outside strings replaced as above,
// and with `non_finite_literals` also NaN, Infinity and -Infinity read as null;
// everything else, including malformed text, is left for the JSON reader to judge.
std::string tame_json_numbers(const std::string& text, bool non_finite_literals = false);

}  // namespace lumarch
