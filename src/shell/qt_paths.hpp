// Paths and command-line texts between the standard library and Qt, whole on
// every platform: UTF-16 on Windows, the file system's own bytes on Linux. (A
// plain std::string detour loses every letter outside the Windows code page.)
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>
#include <string>

namespace lumarch {

inline QString qt_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

inline std::filesystem::path std_path(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// A command-line argument as the program receives it: UTF-8 on Windows (taken
// from the UTF-16 command line), the file system's bytes elsewhere.
inline QString argument_text(const std::string& argument) {
#ifdef _WIN32
  return QString::fromStdString(argument);
#else
  return QFile::decodeName(QByteArray::fromStdString(argument));
#endif
}

}  // namespace lumarch
