// The program's log: one line per record, "LEVEL:source:message", from the
// sources "duskline.app" and "duskline.audio".
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

namespace lumarch {

std::shared_ptr<spdlog::logger> app_log();
std::shared_ptr<spdlog::logger> audio_log();

// Sends both sources to a rotating "duskline.log" in `folder` (512000 bytes,
// two older generations) at level information. Without a folder, or when it
// cannot be used, records of level warning and above go to standard error.
// Returns whether the file is in use.
bool setup_log(const std::optional<std::filesystem::path>& folder);

}  // namespace lumarch
