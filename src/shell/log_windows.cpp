#include <system_error>

#include "shell/log_file.hpp"

namespace lumarch {

std::FILE* open_log_file(const std::filesystem::path& path, std::size_t& size) {
  std::FILE* file = ::_wfopen(path.c_str(), L"ab");  // the path is wide here
  std::error_code ec;
  size = file ? static_cast<std::size_t>(std::filesystem::file_size(path, ec)) : 0;
  return file;
}

}  // namespace lumarch
