// The operating system's side of preparing an update: files created here and
// nowhere else, private folders, the helper's copy, the running program's own
// folder and process, and the helper's detached start. One half for Linux
// (POSIX calls) and one for Windows (kernel32), so that update_client.cpp
// reads the same on both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "update/update_files.hpp"

namespace lumarch::update::platform {

// Update files are made with the one exclusive new-file class of update_files.hpp.
using update::NewFile;

// Creates `folder` (owner-only on Linux); one that exists already is fine.
void make_private_folder(const std::filesystem::path& folder);
// Whether `folder` is a folder (not a link) of this user's own that nobody else
// may enter: on Linux owned by the effective user, with no permission for group
// or others. A folder in the user's own profile on Windows.
bool is_private_folder(const std::filesystem::path& folder);
// Whether anything is at `path`, a dangling link included.
bool exists_nofollow(const std::filesystem::path& path);
// Removes a file; true when it is gone, also when it was never there.
bool remove_file(const std::filesystem::path& path);
// Gives `to` the permissions (Linux) and times of `from`; links keep their own.
void copy_attributes(const std::filesystem::path& from, const std::filesystem::path& to);

// The update helper's file name.
extern const char* const HELPER_PROGRAM;
// The operating system ("linux", "windows"; empty for any other) and the
// machine's name in lower case ("x86_64"), as the update service names them.
std::pair<std::string, std::string> system_and_machine();

// The folder that holds the running executable, links resolved; empty when unknown.
std::filesystem::path executable_folder();
std::int64_t process_id();
// Starts `program` with `args` in `folder`, its standard streams on the null
// device, detached: in a new session on Linux, with DETACHED_PROCESS and
// CREATE_NEW_PROCESS_GROUP on Windows. Not waited for; its process id.
std::int64_t start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::filesystem::path& folder);
// start_detached for a program inside the private folder `root`, in the
// program's own folder. On Linux `root` must be closed to everyone else, every
// folder below it and the program itself are opened without following links
// and checked to be the user's own, and the program runs from the folder that
// was checked, through its open descriptor, so that nothing renamed or put in
// its place afterwards is run.
// std::system_error when a check fails or it cannot start.
std::int64_t start_detached_within(const std::filesystem::path& root, const std::filesystem::path& program,
                                   const std::vector<std::string>& args);

}  // namespace lumarch::update::platform
