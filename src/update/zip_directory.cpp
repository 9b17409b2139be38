#include "update/zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>

#include "base/posix_compat.hpp"
#include "update/update_core.hpp"

namespace lumarch::update {

namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t END64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END64_SIGNATURE = 0x06064b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t MAX_COMMENT = 65535;

[[noreturn]] void damaged(const char* what) {
  throw ArchiveError(std::string("The update archive cannot be read: ") + what + ".");
}

std::uint64_t little(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) damaged("it ends early");
    done += static_cast<std::size_t>(r);
  }
  return out;
}

std::uint64_t file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) damaged("its size is unknown");
  return static_cast<std::uint64_t>(st.st_size);
}

struct Directory {
  std::uint64_t count = 0, size = 0, offset = 0;
};

// The end record: the last signature whose comment reaches exactly to the end of
// the file, else the last signature at all; then its ZIP64 form when one is there.
Directory find_directory(int fd) {
  const std::uint64_t total = file_size(fd);
  if (total < END_SIZE) damaged("it is too short");
  const std::uint64_t tail_size = std::min<std::uint64_t>(total, END_SIZE + MAX_COMMENT);
  const std::string tail = read_at(fd, total - tail_size, static_cast<std::size_t>(tail_size));
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  std::optional<std::size_t> found, exact;
  for (std::size_t i = tail.size() - END_SIZE + 1; i-- > 0;) {
    if (little(t + i, 4) != END_SIGNATURE) continue;
    if (!found) found = i;
    if (i + END_SIZE + little(t + i + 20, 2) == tail.size()) {
      exact = i;
      break;
    }
  }
  if (!found) damaged("it has no central directory");
  const std::size_t at = exact ? *exact : *found;
  Directory d{little(t + at + 10, 2), little(t + at + 12, 4), little(t + at + 16, 4)};
  const std::uint64_t end_offset = total - tail_size + at;

  if (end_offset >= 20) {
    const std::string locator = read_at(fd, end_offset - 20, 20);
    const auto* l = reinterpret_cast<const unsigned char*>(locator.data());
    if (little(l, 4) == END64_LOCATOR_SIGNATURE) {
      const std::uint64_t record_offset = little(l + 8, 8);
      if (record_offset > total - 56) damaged("its ZIP64 end record lies outside the file");
      const std::string record = read_at(fd, record_offset, 56);
      const auto* r = reinterpret_cast<const unsigned char*>(record.data());
      if (little(r, 4) != END64_SIGNATURE) damaged("its ZIP64 end record is missing");
      d = {little(r + 32, 8), little(r + 40, 8), little(r + 48, 8)};
    }
  }
  if (d.offset > total || d.size > total - d.offset) damaged("its central directory lies outside the file");
  return d;
}

}  // namespace

std::uint64_t central_directory_count(int fd) {
  return find_directory(fd).count;
}

std::vector<StoredEntry> read_central_directory(int fd) {
  const Directory d = find_directory(fd);
  // Every record takes at least 46 bytes, so the count is bounded by the directory's size.
  if (d.count > d.size / 46) damaged("its central directory is truncated");
  const std::string bytes = read_at(fd, d.offset, static_cast<std::size_t>(d.size));
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());

  std::vector<StoredEntry> entries;
  entries.reserve(static_cast<std::size_t>(d.count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < d.count; ++i) {
    if (bytes.size() - at < 46 || little(b + at, 4) != CENTRAL_SIGNATURE)
      damaged("a directory record is broken");
    StoredEntry e;
    e.flags = static_cast<std::uint16_t>(little(b + at + 8, 2));
    e.method = static_cast<std::uint16_t>(little(b + at + 10, 2));
    e.crc = static_cast<std::uint32_t>(little(b + at + 16, 4));
    e.compressed_size = little(b + at + 20, 4);
    e.size = little(b + at + 24, 4);
    const std::size_t name_length = little(b + at + 28, 2), extra_length = little(b + at + 30, 2),
                      comment_length = little(b + at + 32, 2);
    e.external_attributes = static_cast<std::uint32_t>(little(b + at + 38, 4));
    e.local_offset = little(b + at + 42, 4);
    if (bytes.size() - at - 46 < name_length + extra_length + comment_length)
      damaged("a directory record is truncated");
    e.name.assign(bytes, at + 46, name_length);

    // ZIP64: the 64-bit sizes and offset, each present only where its 32-bit field is saturated.
    const unsigned char* extra = b + at + 46 + name_length;
    for (std::size_t x = 0; x + 4 <= extra_length;) {
      const std::uint64_t id = little(extra + x, 2), length = little(extra + x + 2, 2);
      if (x + 4 + length > extra_length) damaged("an extra field is truncated");
      if (id == 0x0001) {
        const unsigned char* field = extra + x + 4;
        std::size_t used = 0;
        for (std::uint64_t* value : {&e.size, &e.compressed_size, &e.local_offset}) {
          if (*value != 0xffffffffu) continue;
          if (used + 8 > length) damaged("a ZIP64 field is truncated");
          *value = little(field + used, 8);
          used += 8;
        }
      }
      x += 4 + length;
    }
    at += 46 + name_length + extra_length + comment_length;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<std::string> decode_stored_name(const StoredEntry& entry) {
  if (entry.utf8()) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(entry.name.data());
    for (std::size_t i = 0; i < entry.name.size();) {
      utf8proc_int32_t codepoint = 0;
      const utf8proc_ssize_t n =
          utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(entry.name.size() - i), &codepoint);
      if (n <= 0) return std::nullopt;
      i += static_cast<std::size_t>(n);
    }
    return entry.name;
  }
  static constexpr char16_t HIGH[128] = {
      0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee,
      0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6,
      0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa,
      0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
      0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
      0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
      0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0};
  std::string out;
  out.reserve(entry.name.size());
  for (unsigned char c : entry.name) {
    const char32_t cp = c < 0x80 ? c : HIGH[c - 0x80];
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace lumarch::update
