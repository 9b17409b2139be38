/*
 * Writes a file through a temporary one using Win32 calls: create, write, flush, close, then move
 * over the target. The last error is shared by the calls of a thread, so it is read before the
 * next cleanup call can change it.
 */
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "base/whole_file.hpp"

namespace fs = std::filesystem;

namespace lumarch {

namespace {

WholeFileFailure failure(bool written, DWORD error) {
  return {written, static_cast<int>(error), std::system_category().message(static_cast<int>(error))};
}

bool write_all(HANDLE file, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // WriteFile takes a 32-bit length, so large content goes out in pieces of at most 1 GiB: 2.5
    // GiB takes at least three calls.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    // A call that succeeds but writes nothing would otherwise repeat this loop forever.
    if (!WriteFile(file, bytes.data() + done, piece, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

// The same steps with Windows' own calls: CREATE_NEW never opens what is
// already there (a link or junction included), and MoveFileExW replaces the
// target, written through to disk (rename() never replaces a file here).
std::optional<WholeFileFailure> write_file_whole(const fs::path& path, const std::string& bytes,
                                                 const WholeFileOptions& options) {
  HANDLE file = INVALID_HANDLE_VALUE;
  fs::path temporary;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = whole_file_detail::temporary_path(path, options);
    // A fixed name is cleared first because CREATE_NEW refuses an existing file; finding nothing
    // to delete is fine.
    if (!options.temporary.empty() && !DeleteFileW(temporary.c_str()) &&
        GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
      return failure(false, GetLastError());
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || !options.temporary.empty()))
      return failure(false, GetLastError());
  }
  // Reached only when a hundred random names were all taken.
  if (file == INVALID_HANDLE_VALUE) return failure(false, ERROR_FILE_EXISTS);
  const bool ok = write_all(file, bytes) && FlushFileBuffers(file);
  const DWORD error = GetLastError();
  // The file was opened without sharing, so it must be closed before it can be deleted or moved.
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(temporary.c_str());
    return failure(false, error);
  }
  if (options.temporary_written) options.temporary_written();
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Kept now, since the delete below may set another error.
    const DWORD move_error = GetLastError();
    DeleteFileW(temporary.c_str());
    return failure(true, move_error);
  }
  return std::nullopt;
}

}  // namespace lumarch
