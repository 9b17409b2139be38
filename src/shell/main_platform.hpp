// The operating system's side of the program's start: stop signals, the
// console of the command prompt that started a window program, and why a
// folder cannot be written. One file for POSIX systems, one for Windows.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

class QObject;

namespace lumarch {

// SIGTERM, SIGINT and SIGHUP (a log-out, a shutdown, Ctrl+C) are caught from
// here on; call as the program starts. Nothing on Windows.
void catch_stop_signals();
// Calls `answer` on the event loop for each stop signal (also one that came
// before this call), for as long as `owner` lives.
void answer_stop_signals(QObject* owner, std::function<void()> answer);

// A window program has no console of its own (Windows): what it prints goes to
// the console of the command prompt that started it. Nothing elsewhere.
void reach_parent_console();

// Writes UTF-8 text to standard output or standard error as the user reads
// it: into a Windows console as its own characters, whatever its code page;
// into a file or a pipe (and everywhere on POSIX systems) as UTF-8.
void print_text(std::FILE* stream, const std::string& utf8);

// Why `folder` cannot be written, in a few words, as far as the system tells; "" when it does not.
std::string folder_write_problem(const std::filesystem::path& folder);

}  // namespace lumarch
