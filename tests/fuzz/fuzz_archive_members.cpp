// Fuzz target: any bytes as an update archive, walked through the member rules
// and read back member by member.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "update/update_core.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch::update;
  // The archive is read through a descriptor, as in the program.
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return 0;
    }
    done += static_cast<std::size_t>(n);
  }
  try {
    const Archive archive(fd);
    archive_members(archive, [&](const Member& m) {
      if (m.directory || m.size > (1u << 20)) return;
      try {
        archive.read_member(m.index, [](const char*, std::size_t) {});
      } catch (const UpdateError&) {
      } catch (const ArchiveError&) {
      }
    });
  } catch (const UpdateError&) {
  } catch (const ArchiveError&) {
  }
  ::close(fd);
  return 0;
}
