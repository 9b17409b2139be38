// What the launcher reads from the program that owns it. The session controller
// is the real host; tests use a small fake. What the launcher asks for (a
// session, the tray icon shown or hidden, the end of the program) it says
// through its signals.
#pragma once

#include <QIcon>
#include <QString>

#include "shell/desktop_integration.hpp"
#include "shell/edition.hpp"
#include "shell/gnome_settings.hpp"
#include "shell/platforms.hpp"
#include "shell/settings.hpp"

namespace lumarch {

class LauncherHost {
 public:
  virtual ~LauncherHost() = default;
  virtual Settings& settings() = 0;
  virtual bool playable() const = 0;
  virtual const QIcon& icon() const = 0;
  // The latest idle probe; its description follows "Saved. " in the status line.
  virtual const IdleState& idle_state() const = 0;
  // Whether the desktop shows tray icons at all (stock GNOME does not).
  virtual bool tray_available() const { return true; }
  // What GNOME's own settings say about blanking the screen; nothing elsewhere.
  virtual GnomeSettings gnome_settings() const { return {}; }
  // The footer's edition label: the build's own unless a host says otherwise.
  virtual QString edition_name() const { return QString::fromUtf8(EDITION_NAME); }
  // The menu entry and the start at log-in of this installation; null where
  // there is none to manage (a build that is not an installed package).
  virtual desktop::Integration* desktop() { return nullptr; }
};

}  // namespace lumarch
