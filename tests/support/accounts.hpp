// Real second accounts on the test machine, for what one user must not be able
// to do to another (folders they share, sockets, files planted by the other).
// Making them needs root; the tests that use them skip otherwise.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumarch::testing {

// A system account for the test, made once; its uid and gid.
inline std::pair<uid_t, gid_t> account(const char* name) {
  if (!::getpwnam(name)) {
    const std::string add =
        std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name + " >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(add.c_str());
  }
  const passwd* pw = ::getpwnam(name);
  if (!pw) throw std::runtime_error(std::string("cannot create the account ") + name);
  return {pw->pw_uid, pw->pw_gid};
}

// Gives `path` (not followed) to `who`, with `mode` unless it is a link.
inline void give(const std::filesystem::path& path, std::pair<uid_t, gid_t> who,
                 std::filesystem::perms mode = std::filesystem::perms(0700)) {
  if (::lchown(path.c_str(), who.first, who.second) != 0) throw std::runtime_error("chown failed");
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path)))
    std::filesystem::permissions(path, mode);
}

}  // namespace lumarch::testing
