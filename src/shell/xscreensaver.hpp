// xscreensaver's list of display modes, as the "programs:" setting of the
// user's ~/.xscreensaver (and of its app-defaults file, "*programs:") holds
// it: one mode per line, "[-] [VISUAL:] ["NAME"] COMMAND", the lines joined
// by "\n" and continued with a backslash. Lumarch keeps one mode there per
// edition, named after it; everything else in the file stays as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumarch::xscreensaver {

// The modes of a settings text's list (the user's "programs:", else the
// app-defaults' "*programs:"), each as written; nothing when it has no list.
std::optional<std::vector<std::string>> modes(const std::string& settings);

// The command of the mode named `name` in `settings`, if there is one.
std::optional<std::string> mode_command(const std::string& settings, const std::string& name);

// `settings` with the mode `name` running `command`: an existing mode of that
// name rewritten in its place (kept off if the user turned it off), else
// added at the end of the list. A text with no list starts from the
// app-defaults' list, `defaults`, so that the other modes stay.
std::string with_mode(const std::string& settings, const std::string& defaults, const std::string& name,
                      const std::string& command);

// `settings` without the mode `name` (unchanged when there is none).
std::string without_mode(const std::string& settings, const std::string& name);

// A program and its arguments as one command for the shell that xscreensaver
// runs it with: words quoted where they need it.
std::string shell_command(const std::vector<std::string>& words);
// The first word of such a command, unquoted: the program it runs.
std::string command_program(const std::string& command);

}  // namespace lumarch::xscreensaver
