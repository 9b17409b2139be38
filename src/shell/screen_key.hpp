// A screen's stable identity in the preferences: the launcher stores it, the
// session controller matches it against the screens present at start.
#pragma once

#include <QString>

class QScreen;

namespace lumarch {

// "screen:" + name, manufacturer, model and serial number, joined by "|".
QString screen_key(const QScreen* screen);

}  // namespace lumarch
