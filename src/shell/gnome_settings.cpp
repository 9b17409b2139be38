#include "shell/gnome_settings.hpp"

// GLib's headers only: Qt's keywords would clash with them.
#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace lumarch {

namespace {

struct Unref {
  void operator()(GSettings* s) const { g_object_unref(s); }
};

// The schema's settings when the schema and `key` are installed, else nothing.
std::unique_ptr<GSettings, Unref> settings_with(const char* schema_id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
  if (!schema) return nullptr;
  const bool has = g_settings_schema_has_key(schema, key);
  g_settings_schema_unref(schema);
  return has ? std::unique_ptr<GSettings, Unref>(g_settings_new(schema_id)) : nullptr;
}

// GSettings reads the user's dconf database itself, and keeps a connection to
// the session bus for its change signals: GLib's shared one, which by default
// ends the process when the bus goes away. The program's own stop signals and
// its idle probe already answer a bus that ends; this one must not kill it.
bool session_bus_ready() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;  // never start a bus of GLib's own
  static GDBusConnection* const shared = [] {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;  // kept for the process's life, so the setting stays with it
  }();
  return shared != nullptr;
}

}  // namespace

bool gnome_do_not_disturb() {
  if (!session_bus_ready()) return false;
  const auto s = settings_with("org.gnome.desktop.notifications", "show-banners");
  return s && !g_settings_get_boolean(s.get(), "show-banners");
}

GnomeSettings read_gnome_settings() {
  GnomeSettings out;
  if (!session_bus_ready()) return out;
  if (auto s = settings_with("org.gnome.desktop.session", "idle-delay"))
    out.idle_delay = g_settings_get_uint(s.get(), "idle-delay");
  if (auto s = settings_with("org.gnome.desktop.screensaver", "lock-enabled"))
    out.lock_enabled = g_settings_get_boolean(s.get(), "lock-enabled");
  return out;
}

}  // namespace lumarch
