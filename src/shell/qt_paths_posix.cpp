/*
 * Converts between native path bytes and Qt text with QFile's file-name encoding, for arguments as
 * well, so a file named on the command line reads like any other path.
 */
#include <QFile>

#include "shell/qt_paths.hpp"

namespace lumarch {

QString qt_path(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path std_path(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

const bool ARGUMENTS_ARE_BYTES = true;

QString argument_text(const std::string& argument) {
  return QFile::decodeName(QByteArray::fromStdString(argument));
}

}  // namespace lumarch
