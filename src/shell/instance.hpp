// One interactive instance per preferences folder: the lock file and the
// local socket on which a second start asks the first to show its preferences.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QLocalSocket;

namespace lumarch {

// "lumarch-" + the first 32 hex digits of SHA-256 of the resolved absolute path.
QString server_name(const std::filesystem::path& settings_path);

// Where the activation socket lives. On Linux that is the user's private runtime
// folder ($XDG_RUNTIME_DIR) when it exists, belongs to the user and is closed to
// everyone else; otherwise "duskline-activation" in the user's cache folder
// ($XDG_CACHE_HOME, ~/.cache), else "lumarch-UID" in the temporary folder, each
// made private and checked: a name in the shared temporary folder itself could
// be taken first by another account. Empty when none of them is usable. On
// Windows the bare name (a named pipe).
QString server_address(const std::filesystem::path& settings_path);

// How long a second start keeps trying to reach the first: the first may hold
// the lock a moment before it listens.
inline constexpr int ACTIVATION_PATIENCE_MS = 1500;

// Asks a running instance to show its preferences; true when the request was delivered.
bool request_settings(const std::filesystem::path& settings_path);

// The lock file "instance.lock" beside the preferences file, tried once without
// waiting. A lock whose holder no longer runs is taken over; stale time 0 means
// a living holder's lock is never broken for its age. Null when not obtained;
// `error` then tells a lock held by another copy (LockFailedError) from a folder
// where no lock can be made at all.
// Releases the lock, and what it holds open to reach its folder, when dropped.
struct InstanceLockRelease {
  void operator()(QLockFile* lock) const;
};
using InstanceLock = std::unique_ptr<QLockFile, InstanceLockRelease>;

// `holder`, when given, gets the process id of the copy holding it (0 when
// the lock is not held by another copy, or its holder cannot be told).
InstanceLock take_instance_lock(const std::filesystem::path& settings_path,
                                QLockFile::LockError* error = nullptr, qint64* holder = nullptr);

// The program file a running process was started from, where the system tells.
std::optional<std::filesystem::path> program_of_process(qint64 pid);

class ActivationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ActivationServer : public QLocalServer {
  Q_OBJECT

 public:
  // Listens at once; throws ActivationError when it cannot. Create it only
  // while holding the instance lock: it removes a leftover server of the same name.
  ActivationServer(const std::filesystem::path& settings_path, std::function<void()> activate,
                   QObject* parent = nullptr);

 public slots:
  void accept_pending();
  void read_request(QLocalSocket* socket);

 private:
  std::function<void()> activate_;
};

}  // namespace lumarch
