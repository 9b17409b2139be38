// What GNOME's own settings say about the screen and notifications, read in
// process through GSettings (the user's dconf database): Do Not Disturb, and
// when GNOME itself blanks and locks the screen. Every value is absent where
// GNOME's schemas are not installed (another desktop, Windows).
#pragma once

#include <optional>

namespace lumarch {

struct GnomeSettings {
  // org.gnome.desktop.session idle-delay: seconds of inactivity before GNOME
  // blanks the screen; 0 for never.
  std::optional<unsigned> idle_delay;
  // org.gnome.desktop.screensaver lock-enabled: whether the blank screen also locks.
  std::optional<bool> lock_enabled;
  bool operator==(const GnomeSettings&) const = default;
};

GnomeSettings read_gnome_settings();
// Only whether Do Not Disturb is on (show-banners false), for the idle probe every 2 s.
bool gnome_do_not_disturb();

}  // namespace lumarch
