#include <windows.h>

#include <iterator>
#include <system_error>

#include "shell/instance.hpp"
#include "shell/instance_platform.hpp"
#include "shell/qt_paths.hpp"

namespace fs = std::filesystem;

namespace lumarch::instance_platform {

// A running copy keeps its lock file open without leave to delete it, so a file
// that can be deleted was left by a copy that ended without removing it,
// whatever it holds (a process id that has come back, this one's own even).
LockFile clear_abandoned_lock(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (!ec) return LockFile::Removed;
  return fs::exists(fs::symlink_status(file, ec)) ? LockFile::Held : LockFile::Removed;
}

LockName lock_name(const fs::path& file) {
  return {qt_path(file), -1};  // Windows paths are wide: Qt holds every one
}

void release_lock_folder(int) {}

// A named pipe of the user's own session.
QString activation_address(const QString& name) {
  return name;
}

}  // namespace lumarch::instance_platform

namespace lumarch {

std::optional<fs::path> program_of_process(qint64 pid) {
  if (pid <= 0) return std::nullopt;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return std::nullopt;
  wchar_t name[32768];
  DWORD size = static_cast<DWORD>(std::size(name));
  const bool known = QueryFullProcessImageNameW(process, 0, name, &size);
  CloseHandle(process);
  if (!known) return std::nullopt;
  return fs::path(std::wstring(name, size));
}

}  // namespace lumarch
