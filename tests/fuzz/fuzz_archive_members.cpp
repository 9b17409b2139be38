// Fuzz target: any bytes as an update archive, walked through the member rules
// and read back member by member.
#include <zip.h>

#include <cstddef>
#include <cstdint>

#include "update/update_core.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumarch::update;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
  if (!source) return 0;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    return 0;
  }
  try {
    archive_members(archive, [&](const Member& m) {
      if (m.directory || m.size > (1u << 20)) return;
      zip_file_t* f = zip_fopen_index(archive, m.index, 0);
      if (!f) return;
      char buffer[4096];
      while (zip_fread(f, buffer, sizeof buffer) > 0) {
      }
      zip_fclose(f);
    });
  } catch (const UpdateError&) {
  } catch (const ArchiveError&) {
  }
  zip_discard(archive);
  zip_error_fini(&error);
  return 0;
}
