#include "shell/screen_key.hpp"

#include <QScreen>
#include <QStringList>

namespace lumarch {

QString screen_key(const QScreen* screen) {
  return QStringLiteral("screen:") +
         QStringList{screen->name(), screen->manufacturer(), screen->model(), screen->serialNumber()}.join(
             u'|');
}

}  // namespace lumarch
