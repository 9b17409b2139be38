// Where the program's read-only assets live: an "assets" folder beside the
// executable, in the build tree as in an installed copy.
#pragma once

#include <filesystem>

namespace lumarch {

std::filesystem::path asset_folder();

// The running executable, or empty when the system will not say.
std::filesystem::path executable_path();

}  // namespace lumarch
