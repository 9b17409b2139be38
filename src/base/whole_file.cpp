#include "base/whole_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace lumarch {

std::optional<WholeFileFailure> write_file_whole(const fs::path& path, const std::string& bytes) {
  std::random_device random;
  fs::path temporary = path;
  temporary += ".tmp-" + std::to_string(random()) + std::to_string(random());
  const auto failed = [&](bool written, std::string reason) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return WholeFileFailure{written, std::move(reason)};
  };
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return failed(false, std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return failed(false, std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return failed(true, ec.message());
  return std::nullopt;
}

}  // namespace lumarch
