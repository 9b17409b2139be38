// The Windows install transaction of the update helper: stricter path rules
// (no link or reparse point anywhere on the way or inside the stage), a
// process-handle wait, folder moves retried while Windows holds files open, a
// polled health probe, and a process-tree end of a probe that hangs.
//
// Every Windows call goes through WindowsApi, so the whole transaction runs on
// Linux against a scripted fake; the kernel32 implementation is built for
// Windows only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/update_core.hpp"

namespace lumarch::update::windows {

namespace fs = std::filesystem;

namespace messages {
inline constexpr const char* NOT_WINDOWS = "This helper only installs Windows updates";
inline constexpr const char* NOT_ABSOLUTE = "Update paths must be absolute";
inline constexpr const char* LINKED = "Update paths cannot traverse links or junctions";
inline constexpr const char* UNSUPPORTED_PLAN = "Unsupported update plan";
inline constexpr const char* NOT_DISTINCT = "Update directories must be distinct";
inline constexpr const char* NOT_SIBLINGS = "Update directories must have the same parent";
inline constexpr const char* BAD_NAMES = "Invalid staging or recovery name";
inline constexpr const char* MISSING_TREES = "Missing install/stage, or backup already exists";
inline constexpr const char* WRONG_EXECUTABLE = "Executable does not match edition";
inline constexpr const char* BUILD_MISMATCH = "Build edition/platform mismatch";
inline constexpr const char* INSTALLED_CHANGED = "Installed version changed since update was prepared";
inline constexpr const char* VERSION_MISMATCH = "Build version mismatch";
inline constexpr const char* EXECUTABLE_MISSING = "Existing executable missing";
inline constexpr const char* CONTROL_INSIDE = "Update control files must be outside install trees";
inline constexpr const char* CONTROL_STATE = "Control directory missing or control file already exists";
inline constexpr const char* BAD_TOKEN = "Invalid health token";
inline constexpr const char* BAD_LAUNCH_ARGS = "Invalid launch arguments";
inline constexpr const char* BAD_PARENT = "Invalid parent process";
inline constexpr const char* CANNOT_WAIT = "Cannot wait for running application";
inline constexpr const char* DID_NOT_EXIT = "Lumarch did not exit; installed files unchanged";
inline constexpr const char* HEALTH_FAILED = "Updated application failed its startup health check";
inline constexpr const char* NOT_CONFIRMED = "Updated application did not confirm healthy startup";
}  // namespace messages

// Win32 values the transaction depends on.
inline constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED_ = 5;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION_ = 32;
inline constexpr std::uint32_t ERROR_LOCK_VIOLATION_ = 33;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER_ = 87;
inline constexpr std::uint32_t WAIT_OBJECT_0_ = 0;

using Handle = std::uintptr_t;

struct Process {
  Handle handle = 0;
  std::uint32_t id = 0;
};

// The Windows calls of the transaction, one method each.
class WindowsApi {
 public:
  virtual ~WindowsApi() = default;

  // GetFileAttributesW: the path's own attributes (a link is not followed); nothing when absent.
  virtual std::optional<std::uint32_t> attributes(const fs::path& path) = 0;
  // GetFullPathNameW: absolute, with "." and ".." resolved by name.
  virtual fs::path full_path(const fs::path& path) = 0;
  // MoveFileExW without replacing: 0, or the error code.
  virtual std::uint32_t move(const fs::path& from, const fs::path& to) = 0;
  // Creates a file that must not exist yet (no link is ever followed), writes
  // `text` and flushes it to disk; false when the file could not be made.
  virtual bool create_new_file(const fs::path& path, const std::string& text) = 0;
  // MoveFileExW replacing the target, written through.
  virtual bool replace_file(const fs::path& from, const fs::path& to) = 0;
  // DeleteFileW; true when the file is gone (or was never there).
  virtual bool delete_file(const fs::path& path) = 0;

  virtual std::uint32_t current_process_id() = 0;
  // OpenProcess(SYNCHRONIZE, no inheritance): the handle, or 0 and `error`.
  virtual Handle open_process(std::uint32_t pid, std::uint32_t& error) = 0;
  // WaitForSingleObject.
  virtual std::uint32_t wait(Handle handle, std::uint32_t milliseconds) = 0;
  virtual void close(Handle handle) = 0;
  // The exit code once the process has ended; nothing while it runs.
  virtual std::optional<std::uint32_t> exit_code(Handle handle) = 0;
  // SetDllDirectoryW(NULL).
  virtual void reset_dll_directory() = 0;
  // CreateProcessW with CREATE_NO_WINDOW in `folder`. The standard streams are
  // the helper's own, or the null device when `discard_output`. With a `job`,
  // the process is created suspended, put in the job and only then resumed, so
  // everything it starts belongs to the job too. Throws when the process
  // cannot be created.
  virtual Process create_process(const fs::path& executable, const std::vector<std::string>& args,
                                 const fs::path& folder, bool discard_output, Handle job = 0) = 0;
  // CreateJobObjectW, set to end its processes when its last handle closes; 0
  // when no job could be made (the probe then runs without one).
  virtual Handle create_job() = 0;
  // TerminateJobObject: ends every process in the job.
  virtual void end_job(Handle job) = 0;
  virtual std::optional<std::string> environment(const std::string& name) = 0;

  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

struct Trees {
  fs::path install, stage, backup;  // I, S, B
};

// Seconds to wait for the main program and for the probe, with their caps.
inline constexpr double EXIT_TIMEOUT = 120, EXIT_TIMEOUT_CAP = 300;
inline constexpr double HEALTH_TIMEOUT = 45, HEALTH_TIMEOUT_CAP = 120;
inline constexpr std::chrono::milliseconds MOVE_RETRY{250}, MOVE_PATIENCE{15'000};
inline constexpr std::chrono::milliseconds PROBE_POLL{200};
inline constexpr std::uint32_t TASKKILL_PATIENCE_MS = 15'000, CHILD_END_PATIENCE_MS = 15'000;

fs::path canonical(const fs::path& path, WindowsApi& api);
Trees validate(const json& plan, WindowsApi& api);
void wait_for_parent(const json& pid, double timeout_seconds, WindowsApi& api);
void move_directory(const fs::path& source, const fs::path& target, WindowsApi& api);
Process launch(const fs::path& executable, const std::vector<std::string>& args, WindowsApi& api,
               Handle job = 0);
void write_result(const fs::path& result_path, const json& result, WindowsApi& api);

// min(value or default, cap); anything but a positive finite number counts as absent.
double capped_timeout(const json& plan, const char* member, double fallback, double cap);

// The transaction: 0 installed, 1 not installed (result written), 2 undo failed.
// Throws when it fails before its guarded section or cannot write its result.
int apply(const json& plan, WindowsApi& api);

// For tests: called with a step's name as the transaction passes it, so a test
// can time the steps or end the helper at exactly that point. Unset in the
// released helper.
using StepHook = std::function<void(const char* step)>;
void set_step_hook(StepHook hook);

// The entry with its argument list (program name first): 0, 1 or 2.
int windows_entry(const std::vector<std::string>& args, WindowsApi& api);

// Windows' command-line quoting of one argument (the rules CommandLineToArgvW undoes).
std::string quote_argument(const std::string& arg);

// The kernel32 implementation; null where the helper is not built for Windows.
WindowsApi* system_api();
// The process's command line as UTF-8 arguments, program name first (none
// where the helper is not built for Windows).
std::vector<std::string> command_line_arguments();

// The helper's entry on Windows, with the process's own command line;
// anywhere else it refuses with status 1.
int windows_main(const std::vector<std::string>& args);

}  // namespace lumarch::update::windows
