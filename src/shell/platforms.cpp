#include "shell/platforms.hpp"

#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <exception>

#include "shell/gnome_settings.hpp"

namespace lumarch {

// ---------------------------------------------------------------- GNOME

std::optional<std::uint64_t> parse_idle_time(const std::string& output) {
  static const QRegularExpression number(QStringLiteral(R"((?:uint64\s+)?([0-9]+)\s*,?\s*\))"));
  const QRegularExpressionMatch m = number.match(QString::fromStdString(output));
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const std::uint64_t ms = m.captured(1).toULongLong(&ok);
  return ok ? std::optional<std::uint64_t>(ms) : std::nullopt;
}

IdleState linux_idle() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return {};
  const auto idle = _dbus("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                          "org.gnome.Mutter.IdleMonitor.GetIdletime");
  if (!idle) return {};
  const auto ms = parse_idle_time(*idle);
  if (!ms) return {};
  const auto active =
      _dbus("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.GetActive");
  if (!active) return {};
  // 8 is the session manager's idle-inhibit flag.
  const auto inhibited = _dbus("org.gnome.SessionManager", "/org/gnome/SessionManager",
                               "org.gnome.SessionManager.IsInhibited", {"8"});
  if (!inhibited) return {};
  // GNOME's own Do Not Disturb switch is no inhibitor: it lives in its settings.
  const bool do_not_disturb = gnome_do_not_disturb();
  return {static_cast<double>(*ms) / 1000.0, active->find("true") != std::string::npos,
          inhibited->find("true") != std::string::npos || do_not_disturb, true, IDLE_GNOME};
}

// ---------------------------------------------------------------- Windows

IdleState windows_idle(const WindowsIdleApi& api) {
  const auto last = api.last_input_tick();
  if (!last) return {};
  // Unsigned arithmetic wraps like the 32-bit tick counter does every 49.7 days.
  const std::uint32_t elapsed = api.tick_count() - *last;

  bool locked = true;
  if (const std::uintptr_t desktop = api.open_input_desktop()) {
    const auto name = api.desktop_name(desktop);
    locked = !name || QString::fromStdU16String(*name).toCaseFolded() != QStringLiteral("default");
    api.close_desktop(desktop);
  }

  bool inhibited = false;
  if (const auto state = api.notification_state())
    inhibited = *state == 2 || *state == 3 || *state == 4 || *state == 7;
  // The program's own full-screen battle never counts against it.
  if (const auto owner = api.foreground_process(); owner && *owner == api.own_process()) inhibited = false;

  return {elapsed / 1000.0, locked, inhibited, true, IDLE_WINDOWS};
}

// ---------------------------------------------------------------- dispatch

IdleState read_idle() {
  try {
    return system_idle();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace lumarch
