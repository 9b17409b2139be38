/*
 * Reads control files and creates new files and folders on Windows, turning failed system calls
 * into std::system_error. A NewFile keeps its handle in an integer member, which as_handle casts
 * back for each call. Writes and the flush go through that one handle, and commit or the
 * destructor closes it, so nothing can be written after commit.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/utf8_text.hpp"
#include "update/update_files.hpp"

namespace fs = std::filesystem;

namespace lumarch::update {

namespace {

[[noreturn]] void fail_windows(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

std::string read_text(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  const auto too_large = [&] {
    return std::runtime_error(path_to_utf8(path) + " is larger than a control file can be");
  };
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) throw std::system_error(ec, "cannot read " + path_to_utf8(path));
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error(path_to_utf8(path) + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path_to_utf8(path));
  std::string text;
  char buffer[16384];
  // The last, short block makes read fail yet still leaves bytes in gcount. A file of 20000 bytes
  // gives 16384, then 3616 with the stream failed, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so an oversized file is dropped at most one buffer past the limit
    // instead of being loaded whole.
    if (text.size() > max_bytes) throw too_large();
  }
  // Reaching the end sets only the eof and fail bits; the bad bit marks a real read error, which
  // would otherwise pass as a shorter file.
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path_to_utf8(path));
  return text;
}

bool is_link(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The failure value has all bits set, so it must be ruled out first; otherwise a missing path
  // would count as a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The share mode of 0 keeps the file from being opened by others while this handle is open.
NewFile::NewFile(const fs::path& path) : path_(path) {
  // CREATE_NEW fails on anything already there, a link or junction included.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_windows("cannot create " + path_to_utf8(path));
  handle_ = reinterpret_cast<std::intptr_t>(h);
  open_ = true;
}

NewFile::~NewFile() {
  if (open_) CloseHandle(as_handle(handle_));
}

void NewFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB. Without
    // the cap, a size of exactly 4 GiB would be cut to 0.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data, piece, &written, nullptr) || written == 0)
      fail_windows("cannot write " + path_to_utf8(path_));
    data += written;
    size -= written;
  }
}

void NewFile::commit() {
  const bool flushed = FlushFileBuffers(as_handle(handle_));
  // Saved at once because CloseHandle, which runs even after a failed flush, may overwrite the
  // last error.
  const DWORD error = GetLastError();
  // Cleared before closing, so the destructor does not close the handle a second time when this
  // method throws.
  open_ = false;
  const bool closed = CloseHandle(as_handle(handle_));
  if (!flushed || !closed)
    throw std::system_error(static_cast<int>(flushed ? GetLastError() : error), std::system_category(),
                            "cannot flush " + path_to_utf8(path_));
}

// Windows has no execute bits: a program runs by its name.
void NewFile::set_executable(bool) {}

void make_fresh_folder(const fs::path& folder) {
  // A fresh folder or nothing: an existing one (or a link in its place) is never reused.
  if (!CreateDirectoryW(folder.c_str(), nullptr)) fail_windows("cannot create " + path_to_utf8(folder));
}

}  // namespace lumarch::update
