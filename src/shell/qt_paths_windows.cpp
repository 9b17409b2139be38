/*
 * Carries paths as wide strings, so no code page comes between, and decodes arguments as UTF-8,
 * which fromStdString expects.
 */
#include "shell/qt_paths.hpp"

namespace lumarch {

QString qt_path(const std::filesystem::path& path) {
  return QString::fromStdWString(path.wstring());
}

std::filesystem::path std_path(const QString& path) {
  return std::filesystem::path(path.toStdWString());
}

const bool ARGUMENTS_ARE_BYTES = false;

QString argument_text(const std::string& argument) {
  return QString::fromStdString(argument);
}

}  // namespace lumarch
