// Running the Windows programs under Wine from a Linux test: where they are,
// and how Wine names a Linux path.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/update_rig.hpp"

namespace lumarch::testing {

// The folder of the Windows programs the tests run (scripts/test-windows sets it).
inline std::filesystem::path windows_bin() {
  const char* bin = std::getenv("LUMARCH_WINDOWS_BIN");
  return bin ? std::filesystem::path(bin) : std::filesystem::path();
}

// How Wine names a Linux path: inside the prefix's drive_c it is on C:, anywhere
// else on Z:. The rigs live on C: (TMPDIR points there): Wine shows the root of
// Z:, which is the Linux root, as a reparse point, and the helper rightly
// refuses every path below one.
inline std::string windows_path(const std::filesystem::path& p) {
  const char* prefix = std::getenv("WINEPREFIX");
  std::string text = p.string();
  const std::string drive_c = prefix ? (std::filesystem::path(prefix) / "drive_c").string() : "";
  if (!drive_c.empty() && text.starts_with(drive_c + "/"))
    text = "C:" + text.substr(drive_c.size());
  else
    text = "Z:" + text;
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// The prefix's C: drive, and the profile of its user (Wine's user is this
// machine's account).
inline std::filesystem::path drive_c() {
  return std::filesystem::path(std::getenv("WINEPREFIX")) / "drive_c";
}
inline std::filesystem::path wine_profile() {
  const passwd* account = getpwuid(getuid());
  return drive_c() / "users" / (account ? account->pw_name : "root");
}

inline const char* WINE = "/usr/lib/wine/wine64";
inline const char* WINESERVER = "/usr/lib/wine/wineserver";

// Wine's server opens the sockets of every Windows program of the prefix, in
// the network namespace the server itself started in, and it lingers a few
// seconds after its last program. A test in a private network namespace ends
// the server an earlier test program may have left before it runs a program,
// so that its first program starts one inside the namespace, and ends its own
// when it is done, so that none outlives the namespace.
inline void end_wine_server() {
  run({WINESERVER, "-k"});
  run({WINESERVER, "-w"});
}

// Wine keeps this machine's Qt settings from Windows programs: it passes no
// QT_* variable, but WINEQT_* ones as QT_*. Environment entries for a Windows
// program, with every QT_* entry renamed so that it reaches the program.
inline std::vector<std::string> windows_environment(std::vector<std::string> env) {
  for (std::string& entry : env)
    if (entry.rfind("QT_", 0) == 0) entry.insert(0, "WINE");
  return env;
}

inline int wine(const std::vector<std::string>& args) {
  std::vector<std::string> all = {WINE};
  all.insert(all.end(), args.begin(), args.end());
  return run(all);
}

}  // namespace lumarch::testing
