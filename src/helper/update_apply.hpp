// The Linux install transaction of the update helper: check the plan's paths and
// the staged tree, wait for the main program to exit, swap the installation
// with the stage, probe the new version, and undo the swap when anything fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "update/update_core.hpp"

namespace lumarch::update {

// Undoing the swap failed; the message is the backup folder's path.
class RecoveryError : public UpdateError {
 public:
  using UpdateError::UpdateError;
};

namespace helper_messages {
inline constexpr const char* UNSUPPORTED_PLAN = "Unsupported update plan.";
inline constexpr const char* LINKED_PATH = "An installation path is linked or not absolute.";
inline constexpr const char* RECOVERY_PATHS = "Invalid recovery paths.";
inline constexpr const char* STAGING_NAME = "Invalid staging name.";
inline constexpr const char* WRONG_USER = "This installation cannot be updated by this user.";
inline constexpr const char* INSTALL_CHANGED = "The original installation changed.";
inline constexpr const char* INVALID_PROCESS = "Invalid application process.";
inline constexpr const char* CANNOT_WAIT = "Cannot wait for the application.";
inline constexpr const char* DID_NOT_CLOSE = "Lumarch did not close. Close it and try again.";
inline constexpr const char* PROBE_FAILED = "The new version did not pass its startup check.";
inline constexpr const char* INTERRUPTED = "The update was interrupted.";
inline constexpr const char* NO_RESULT_FILE = "The update plan names no result file.";
inline constexpr const char* INSTALLED = "Update installed. Open Lumarch when you are ready.";
inline constexpr const char* RECOVERY_STOPPED =
    "The update stopped before recovery finished. Open the saved previous version.";
inline constexpr const char* NOT_INSTALLED =
    "The update could not be installed. Your previous version was kept or restored. Please try again.";
}  // namespace helper_messages

struct InstallPaths {
  std::filesystem::path install, stage, backup;  // I, S, B
};

InstallPaths checked_paths(const json& plan);

inline constexpr std::chrono::milliseconds PARENT_TIMEOUT{90'000};
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{45'000};

// Returns once the process has exited (signal-0 probing every 0.2 s).
void wait_parent(const json& pid, std::chrono::milliseconds timeout = PARENT_TIMEOUT);
// Runs the installed program once in health-probe mode; returns when it passed.
void health_probe(const std::filesystem::path& install, const json& plan,
                  std::chrono::milliseconds timeout = PROBE_TIMEOUT);

// Exchanges two folders in one step; false when the file system refuses exchanges.
bool exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

using WaitStep = std::function<void(const json& pid)>;
using ProbeStep = std::function<void(const std::filesystem::path& install, const json& plan)>;
using ExchangeStep = std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>;

// The whole transaction; returns the success result or throws (RecoveryError
// when the undo itself failed).
json apply_plan(
    const json& plan, const WaitStep& wait = [](const json& pid) { wait_parent(pid); },
    const ProbeStep& probe = [](const std::filesystem::path& i, const json& p) { health_probe(i, p); },
    const ExchangeStep& exchange = exchange_folders);

// For tests: called with a step's name as the transaction reaches it, so a test
// can stop or kill the helper at that exact point. Unset in the released helper.
using StepHook = std::function<void(const char* step)>;
void set_step_hook(StepHook hook);

json success_result(const std::string& version, const std::filesystem::path& backup);
json rollback_failed_result(const std::string& backup);
json failure_result();

// Writes the result through "update-result.tmp" (0600) and one rename.
void write_result(const std::filesystem::path& result_file, const json& result);

// The pending record: written, flushed and synced before the first folder moves
// and removed once the final result is in place, so that a transaction ended by
// SIGKILL (or a power cut) still tells the next start what happened.
std::filesystem::path pending_record_path(const std::filesystem::path& result_file);
json pending_record(const json& plan, const InstallPaths& paths);
void write_pending_record(const std::filesystem::path& result_file, const json& record);
void remove_pending_record(const std::filesystem::path& result_file);

// SIGTERM, SIGHUP and SIGINT (a log-out, a shutdown) do not end the helper at
// once: the transaction finishes the step under way, rolls back a version that
// has not passed its probe, writes its result and exits.
void handle_stop_signals();
bool stop_requested();

// The helper's entry: `--plan PATH`. 0 installed, 1 not installed, 2 usage.
int helper_main(int argc, char** argv);

}  // namespace lumarch::update
