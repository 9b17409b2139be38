#include "shell/gnome_settings.hpp"

namespace lumarch {

// No GNOME here (Windows): nothing to read.
GnomeSettings read_gnome_settings() {
  return {};
}

bool gnome_do_not_disturb() {
  return false;
}

}  // namespace lumarch
