/*
 * Answers the same questions and starts the helper with kernel32 calls. Paths go to the system as
 * wide strings, while arguments and messages are UTF-8 and are converted on the way.
 * start_detached_within checks the root folder and then relies on start_detached, which builds one
 * command line and gives the child the null device for its streams. Failures that throw carry the
 * system's error code, or permission_denied when the root is refused.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

#include "base/utf8_text.hpp"
#include "update/client_platform.hpp"
#include "update/update_files.hpp"

namespace fs = std::filesystem;

namespace lumarch::update::platform {

namespace {

[[noreturn]] void fail_windows(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

const char* const HELPER_PROGRAM = "Lumarch-Update.exe";

std::pair<std::string, std::string> system_and_machine() {
  // Only x86-64 builds exist: the machine is checked when the program is built.
  return {"windows", "x86_64"};
}

// Null security attributes let the new folder inherit its parent's access rules. An existing file
// of that name also counts as existing here; is_private_folder is what refuses it.
void make_private_folder(const fs::path& folder) {
  // A folder in the user's own profile is private already.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    fail_windows("cannot create " + path_to_utf8(folder));
}

bool is_private_folder(const fs::path& folder) {
  // A profile's folders are the user's own; only a reparse point is refused here.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  // Junctions and symbolic links both carry the reparse point attribute, and the attributes read
  // are those of the link, not of its target.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool exists_nofollow(const fs::path& path) {
  // The attributes of a link are its own, so one that leads nowhere still counts as present.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool remove_file(const fs::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD error = GetLastError();
  // The second code means that a folder on the way is missing, so the file is gone as well. Other
  // errors, such as a file in use, give false.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void copy_attributes(const fs::path& from, const fs::path& to) {
  // Windows has no permission bits to carry; the times go with the file. A folder
  // opens only with backup semantics (the C library's time calls refuse it).
  if (is_link(from)) return;
  const auto open = [](const fs::path& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  const HANDLE source = open(from, FILE_READ_ATTRIBUTES);
  if (source == INVALID_HANDLE_VALUE) fail_windows("cannot inspect " + path_to_utf8(from));
  FILETIME created{}, accessed{}, written{};
  const bool read = GetFileTime(source, &created, &accessed, &written);
  CloseHandle(source);
  if (!read) fail_windows("cannot inspect " + path_to_utf8(from));
  const HANDLE target = open(to, FILE_WRITE_ATTRIBUTES);
  if (target == INVALID_HANDLE_VALUE) fail_windows("cannot date " + path_to_utf8(to));
  // The null creation time leaves the target's own unchanged; only the access and write times are
  // carried over.
  const bool set = SetFileTime(target, nullptr, &accessed, &written);
  // The error is saved first because CloseHandle may overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(target);
  if (!set)
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot date " + path_to_utf8(to));
}

fs::path executable_folder() {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    // A name that fits returns its length without the terminator, and a truncated one returns the
    // full buffer size. A path of 300 characters fills the first 260, so the buffer doubles to 520
    // and the next call returns 300.
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  std::error_code ec;
  // If the links cannot be resolved, the name as the system reported it is used.
  const fs::path resolved = fs::canonical(fs::path(name), ec);
  return (ec ? fs::path(name) : resolved).parent_path();
}

std::int64_t process_id() {
  return GetCurrentProcessId();
}

std::int64_t start_detached(const fs::path& program, const std::vector<std::string>& args,
                            const fs::path& folder) {
  // CreateProcessW takes one command line that the started program splits again, so each argument
  // is quoted separately before joining.
  std::string command = quote_windows_argument(path_to_utf8(program));
  for (const std::string& a : args) command += " " + quote_windows_argument(a);
  // CreateProcessW may write into this buffer, so it has to be a modifiable string.
  std::wstring line = wide_from_utf8(command);
  // The null device handle must be inheritable, and handle inheritance switched on in
  // CreateProcessW below, or the child could not use it as a stream.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                  OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null_device;
  PROCESS_INFORMATION pi{};
  const BOOL created =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                     folder.c_str(), &si, &pi);
  const DWORD error = GetLastError();
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!created)
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot start the update helper");
  // Closing these handles does not end the process; it only gives up this program's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

std::int64_t start_detached_within(const fs::path& root, const fs::path& program,
                                   const std::vector<std::string>& args) {
  if (!is_private_folder(root))
    throw std::system_error(std::make_error_code(std::errc::permission_denied),
                            path_to_utf8(root) + " is not private");
  return start_detached(program, args, program.parent_path());
}

}  // namespace lumarch::update::platform
