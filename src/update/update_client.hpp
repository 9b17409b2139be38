// The main program's side of an update, up to the hand-over: the HTTPS
// transport to the one update host, the update query, the download, the
// preparation of a staged update with its plan, and the helper's start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/update_core.hpp"

namespace lumarch::update {

namespace client_messages {
inline constexpr const char* UNSUPPORTED_COMPUTER = "Updates are not available for this computer yet.";
inline constexpr const char* BAD_ADDRESS = "The update download address could not be verified.";
inline constexpr const char* REDIRECTED =
    "The update server redirected unexpectedly. Please try again later.";
inline constexpr const char* NOT_READY = "The update service is not ready. Please try again later.";
inline constexpr const char* UNREACHABLE =
    "Could not reach the update service. Your app still works offline.";
inline constexpr const char* RESPONSE_TOO_LARGE = "The update response was too large.";
inline constexpr const char* FOLDER_LINKED =
    "The update folder is linked. Please use a normal local settings folder.";
inline constexpr const char* FOLDER_NOT_PRIVATE =
    "The update folder is not private to you. Please use a normal local settings folder.";
inline constexpr const char* SIZE_MISMATCH = "The update size does not match. Try checking again.";
inline constexpr const char* DOWNLOAD_TOO_LARGE = "The update download was too large.";
inline constexpr const char* NOT_PACKAGED = "Install a packaged version to use automatic updates.";
inline constexpr const char* UNIDENTIFIED = "This installation could not be identified.";
inline constexpr const char* INSTALL_MISMATCH = "This installation does not match the update.";
inline constexpr const char* HELPER_MISSING =
    "The update helper is missing. Reinstall this version from your download page.";
inline constexpr const char* NO_SPACE = "There is not enough free space to install this update.";
inline constexpr const char* HELPER_NOT_FOUND = "The update helper could not be found.";
inline constexpr const char* RESULT_LINKED = "The update result file is linked.";
}  // namespace client_messages

inline constexpr std::size_t MAX_RESPONSE = 65536;
// Beside the result file: the helper's record of a transaction under way (see the helper).
inline constexpr const char* PENDING_RECORD = "update-pending.json";
inline constexpr std::uint64_t SPACE_MARGIN = 104857600;  // 100 MiB beyond the expanded archive

std::string platform_id();
// The address itself when it is https://UPDATE_HOST/... with no port, user or fragment.
std::string safe_url(const std::string& url);

// How long one check or download may take. A healthy slow line meets these;
// a server that drips its answer does not. After `startup` seconds the body
// must have arrived at `min_average` bytes per second or more on average since
// the request began, and no transfer runs for longer than `max_total` seconds.
// At the defaults a 7 MB archive needs at least 4 KiB/s (about 30 minutes) and
// the largest archive fetched within the cap is 28 MiB at that floor, 2 GiB at
// 300 KiB/s.
struct TransferLimits {
  double startup = 30;
  double min_average = 4096;
  double max_total = 7200;
};
// Replaces the limits for every later transfer of this process (tests shorten them).
void set_transfer_limits(const TransferLimits& limits);
TransferLimits transfer_limits();
// Ends every transfer running now, within about a second, as a failure of its
// own kind (a download removes its partial file). For quitting: a transfer
// that has not begun yet is not affected.
void abort_transfers();

struct HttpHead {
  long status = 0;
  std::optional<std::string> content_length;  // the header's text when present
};
// A GET of an accepted address. `on_head` sees the response once its status is
// accepted (2xx); `on_body` takes the body piece by piece and returns false to
// stop reading. Statuses and connection failures are mapped to their messages.
void open_url(const std::string& url, const std::function<void(const HttpHead&)>& on_head,
              const std::function<bool(const char*, std::size_t)>& on_body);

// The update response when a newer release is offered, otherwise nothing.
std::optional<json> check_release(const std::string& edition, const std::filesystem::path& settings_dir);
// The update service's answer `body`, judged: the response when it offers a
// newer release, nothing when it offers none; UpdateError with the panel's
// sentence when it is no answer of the service's (std::runtime_error when it is
// JSON but not an object). `now` stands in for the clock (fuzzing, tests).
std::optional<json> read_update_response(const std::string& body, const std::string& edition,
                                         const std::string& platform,
                                         std::optional<std::int64_t> now = std::nullopt);
// The verified archive's path in settings_dir / "updates".
std::filesystem::path download_release(const json& response, const std::string& edition,
                                       const std::filesystem::path& settings_dir);

// The installation the running program belongs to.
struct Installation {
  std::filesystem::path folder;  // holds the running executable
  bool packaged = false;
  std::int64_t pid = 0;  // the program the helper waits for
};
Installation running_installation();

struct PreparedUpdate {
  std::filesystem::path helper, plan;
};
PreparedUpdate prepare_update(const json& response, const std::filesystem::path& archive,
                              const std::string& edition, const std::filesystem::path& settings_dir,
                              const Installation& installation = running_installation());

// Starts the helper detached (new session, null streams); not waited for. It
// runs only from a job folder in the private "updates" folder, as checked then.
std::int64_t start_helper(const PreparedUpdate& prepared);

// The status line for the outcome the helper left in settings_dir, or nothing
// when there is no readable outcome (the panel keeps its first line then).
std::optional<std::string> last_update_outcome(const std::filesystem::path& settings_dir,
                                               const std::string& running_version);

}  // namespace lumarch::update
