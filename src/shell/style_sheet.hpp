// The application-wide style sheet, installed before any window is created.
#pragma once

#include <QString>

namespace lumarch {

QString application_style_sheet();

}  // namespace lumarch
