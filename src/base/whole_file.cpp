/*
 * Chooses the temporary file's path: the fixed one if given, else a name with 16 random hex digits
 * in the target's own folder, where a rename need not cross file systems.
 */
#include "base/whole_file.hpp"

#include <cstdio>
#include <random>

namespace fs = std::filesystem;

namespace lumarch::whole_file_detail {

fs::path temporary_path(const fs::path& target, const WholeFileOptions& options) {
  if (!options.temporary.empty()) return options.temporary;
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Sixteen digits and the closing null.
  char part[17];
  std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random()));
  const std::string prefix =
      options.temporary_prefix.empty() ? target.filename().string() + ".tmp-" : options.temporary_prefix;
  return target.parent_path() / (prefix + part + options.temporary_suffix);
}

}  // namespace lumarch::whole_file_detail
