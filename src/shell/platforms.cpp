#include "shell/platforms.hpp"

#include <QRegularExpression>
#include <QString>
#include <QVariant>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "shell/gnome_settings.hpp"

#ifdef LUMARCH_HAVE_DBUS
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif

namespace lumarch {

// ---------------------------------------------------------------- GNOME

#ifdef LUMARCH_HAVE_DBUS
namespace {

// A reply argument as gdbus prints a GVariant: numbers other than int32 and
// double carry their type's name, strings are single-quoted.
QString gvariant_text(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::UChar: return QStringLiteral("byte 0x%1").arg(v.toUInt(), 2, 16, QLatin1Char('0'));
    case QMetaType::Short: return QStringLiteral("int16 ") + QString::number(v.toInt());
    case QMetaType::UShort: return QStringLiteral("uint16 ") + QString::number(v.toUInt());
    case QMetaType::Int: return QString::number(v.toInt());
    case QMetaType::UInt: return QStringLiteral("uint32 ") + QString::number(v.toUInt());
    case QMetaType::LongLong: return QStringLiteral("int64 ") + QString::number(v.toLongLong());
    case QMetaType::ULongLong: return QStringLiteral("uint64 ") + QString::number(v.toULongLong());
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QString: {
      QString text = v.toString();
      text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
          .replace(QLatin1Char('\''), QStringLiteral("\\'"));
      return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    default: return v.toString();
  }
}

// The session bus of the address in the environment, connected once and
// kept while the address stays the same (the probe runs every 2 s). The idle
// thread may still be in a call when the application ends: the application
// waits for that call (at most 1.2 s) as it goes, and no call starts after.
std::mutex bus_mutex;
QString bus_address, bus_name;
QCoreApplication* bus_application = nullptr;
bool bus_closed = false;

void close_bus() {
  const std::lock_guard lock(bus_mutex);
  bus_closed = true;
  if (!bus_name.isEmpty()) QDBusConnection::disconnectFromBus(bus_name);
  bus_name.clear();
  bus_address.clear();
}

std::optional<QDBusConnection> session_bus(const QString& address) {
  if (address != bus_address) {
    if (!bus_name.isEmpty()) QDBusConnection::disconnectFromBus(bus_name);
    static int generation = 0;
    bus_name = QStringLiteral("lumarch-idle-%1").arg(++generation);
    bus_address = address;
    QDBusConnection::connectToBus(address, bus_name);
  }
  QDBusConnection bus(bus_name);
  if (!bus.isConnected()) {
    // Connected again at the next probe (the bus may come back).
    QDBusConnection::disconnectFromBus(bus_name);
    bus_address.clear();
    return std::nullopt;
  }
  return bus;
}

// The bus for this application's calls; under bus_mutex.
std::optional<QDBusConnection> application_bus(const char* address) {
  QCoreApplication* const application = QCoreApplication::instance();
  if (!application) return std::nullopt;
  if (application != bus_application) {
    bus_application = application;
    bus_closed = false;
    qAddPostRoutine(close_bus);
  }
  if (bus_closed) return std::nullopt;
  return session_bus(QString::fromUtf8(address));
}

}  // namespace

std::optional<std::string> _dbus(const std::string& destination, const std::string& object_path,
                                 const std::string& method, const std::vector<std::string>& extra) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return std::nullopt;
  const QString full = QString::fromStdString(method);
  const qsizetype dot = full.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return std::nullopt;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromStdString(destination), QString::fromStdString(object_path),
                                     full.left(dot), full.mid(dot + 1));
  for (const std::string& e : extra) {
    bool number = !e.empty() && e.find_first_not_of("0123456789") == std::string::npos;
    const uint value = number ? QString::fromStdString(e).toUInt(&number) : 0;
    call << (number ? QVariant::fromValue(value) : QVariant(QString::fromStdString(e)));
  }
  const std::lock_guard lock(bus_mutex);
  const auto bus = application_bus(address);
  if (!bus) return std::nullopt;
  const QDBusMessage reply = bus->call(call, QDBus::Block, 1200);
  if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  QStringList parts;
  for (const QVariant& v : reply.arguments()) parts << gvariant_text(v);
  const QString text = parts.size() == 1
                           ? QLatin1Char('(') + parts.front() + QStringLiteral(",)")
                           : QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
  return text.toStdString();
}
void leave_gnome_overview() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
  call << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
       << QVariant::fromValue(QDBusVariant(false));
  const std::lock_guard lock(bus_mutex);
  if (const auto bus = application_bus(address)) bus->call(call, QDBus::Block, 1200);
}
#else
std::optional<std::string> _dbus(const std::string&, const std::string&, const std::string&,
                                 const std::vector<std::string>&) {
  return std::nullopt;  // no session bus on this platform
}
void leave_gnome_overview() {}
#endif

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

#ifdef _WIN32
IdleState windows_idle() {
  extern const WindowsIdleApi& system_windows_idle_api();
  return windows_idle(system_windows_idle_api());
}
#else
IdleState windows_idle() {
  return {};
}
#endif

// ---------------------------------------------------------------- dispatch

IdleState read_idle() {
  try {
#if defined(_WIN32)
    return windows_idle();
#elif defined(__linux__)
    return linux_idle();
#else
    return {};
#endif
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace lumarch
