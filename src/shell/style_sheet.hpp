// The application-wide style sheet, installed before any window is created. Its
// images (the arrows of lists and number boxes and the check box's tick) are the
// program's own resources (see style_images.hpp).
#pragma once

#include <QString>

class QApplication;

namespace lumarch {

// The style sheet's text. It names its images ":/lumarchstyle/NAME.png" (with @2x and @3x
// versions), for Qt to pick the one that suits the screen.
QString application_style_sheet();

// Installs the style sheet, with its images, on the application. Call it before any window.
void install_application_style(QApplication& app);

}  // namespace lumarch
