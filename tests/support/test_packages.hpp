// Test packages made by scripts/package, for the tests that install them.
// The including test defines LUMARCH_PACKAGE_SCRIPT, LUMARCH_UPDATE_HELPER,
// LUMARCH_ASSETS and LUMARCH_RELEASE_TOOL.
#pragma once

#include <stdexcept>

#include "support/update_rig.hpp"

namespace lumarch::testing {

// A watch-edition test package of `version` around `program`, in `out`.
inline Package make_package(const fs::path& out, const std::string& version, const std::string& program) {
  const int status = run({LUMARCH_PACKAGE_SCRIPT, "--test", "--edition", "watch", "--version", version,
                          "--program", program, "--helper", LUMARCH_UPDATE_HELPER, "--assets", LUMARCH_ASSETS,
                          "--release-tool", LUMARCH_RELEASE_TOOL, "--out", out.string()});
  if (status != 0) throw std::runtime_error("scripts/package failed for " + version);
  const std::string base = "lumarch-watch-" + version + "-linux-x86_64";
  return {out / ("Lumarch-Watch-" + version + "-linux-x86_64"), out / (base + ".zip"),
          out / (base + ".release.json")};
}

// What `program --version` prints.
inline std::string version_line(const fs::path& program) {
  TempDir d;
  Child c({program.string(), "--version"}, {}, d.path / "out");
  c.wait();
  return slurp(d.path / "out");
}

// What desktop-file-validate says of a desktop entry; empty when it is valid and quiet.
inline std::string validated(const fs::path& entry) {
  TempDir d;
  Child c({"desktop-file-validate", entry.string()}, {}, d.path / "out");
  const int status = c.wait();
  const std::string out = slurp(d.path / "out");
  return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
}

// The Exec value of a desktop entry.
inline std::string exec_of(const fs::path& entry) {
  std::istringstream lines(slurp(entry));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  return "";
}

}  // namespace lumarch::testing
