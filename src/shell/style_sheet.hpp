// The application-wide style sheet, installed before any window is created, and the small
// images it draws with: the arrows of lists and number boxes and the check box's tick.
#pragma once

#include <QString>
#include <QTemporaryDir>

class QApplication;

namespace lumarch {

// The style sheet's text. It names its images "lumarchstyle:NAME.png" (with @2x and @3x
// versions); an ApplicationStyle makes them.
QString application_style_sheet();

// Paints the style sheet's images into a private folder, which Qt finds under the
// "lumarchstyle:" prefix (a style sheet takes images from files only, and the program ships
// none), and installs the style sheet on the application. Make it before any window, and keep
// it as long as the application runs: the folder is removed with it.
class ApplicationStyle {
 public:
  explicit ApplicationStyle(QApplication& app);
  ~ApplicationStyle();
  ApplicationStyle(const ApplicationStyle&) = delete;
  ApplicationStyle& operator=(const ApplicationStyle&) = delete;

 private:
  QTemporaryDir images_;
};

}  // namespace lumarch
