// The few POSIX file calls the update core reads archives and staged files
// with, given their Windows form for the mingw-w64 builds; nothing elsewhere.
// Everything opens in binary mode and is never inherited; a final link needs
// no refusal at open time here, because the Windows transaction refuses every
// reparse point inside the stage before a file in it is opened.
#pragma once

#if defined(_WIN32) && defined(__cplusplus)

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef F_SETFD
#define F_SETFD 2
#define FD_CLOEXEC 1
#endif

// The core passes std::filesystem paths, which are wide on Windows.
inline int open(const wchar_t* path, int flags, int mode = 0) {
  return ::_wopen(path, flags | _O_BINARY | _O_NOINHERIT, mode ? mode : (_S_IREAD | _S_IWRITE));
}

// A read at an offset that leaves the descriptor's own position alone.
inline ssize_t pread(int fd, void* buffer, std::size_t size, std::int64_t offset) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  const __int64 saved = ::_lseeki64(fd, 0, SEEK_CUR);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD n = 0;
  const BOOL ok = ReadFile(h, buffer, static_cast<DWORD>(size), &n, &at);
  ::_lseeki64(fd, saved, SEEK_SET);
  if (!ok) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(n);
}

// Descriptors are opened not inheritable already.
inline int fcntl(int, int, int = 0) {
  return 0;
}

#endif
