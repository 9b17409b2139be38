// The operating system's side of the single instance: judging a lock file
// that Qt refused, the name Qt's lock is given, and where the activation socket
// lives. One file for POSIX systems, one for Windows, chosen by CMake.
#pragma once

#include <QString>
#include <filesystem>

namespace lumarch::instance_platform {

enum class LockFile { Held, Removed, Stuck };

// Whether a running copy holds `file`; when none does, the file is removed
// (never followed), whatever it holds.
LockFile clear_abandoned_lock(const std::filesystem::path& file);

// The name to give Qt's lock for `file`, and a descriptor that name needs kept
// open while the lock lives (-1 for none).
struct LockName {
  QString name;
  int folder = -1;
};
LockName lock_name(const std::filesystem::path& file);
void release_lock_folder(int folder);

// The activation socket's address for the socket name `name`; empty when there is no private place.
QString activation_address(const QString& name);

}  // namespace lumarch::instance_platform
