// Paths and command-line texts between the standard library and Qt, whole on
// every platform: UTF-16 on Windows, the file system's own bytes on Linux. (A
// plain std::string detour loses every letter outside the Windows code page.)
// One half for POSIX systems, one for Windows.
#pragma once

#include <QString>
#include <filesystem>
#include <string>

namespace lumarch {

QString qt_path(const std::filesystem::path& path);
std::filesystem::path std_path(const QString& path);

// Whether a command-line argument is the file system's bytes (Linux), which
// need not be UTF-8, rather than UTF-8 text (Windows, from its UTF-16 command line).
extern const bool ARGUMENTS_ARE_BYTES;
// A command-line argument as the program receives it, as Qt text.
QString argument_text(const std::string& argument);

}  // namespace lumarch
