// The idle probe's Linux half: GNOME's services on the session bus, called in
// this process.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QString>
#include <QVariant>
#include <mutex>

#include "shell/platforms.hpp"

namespace lumarch {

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

IdleState windows_idle() {
  return {};
}

IdleState system_idle() {
  return linux_idle();
}

}  // namespace lumarch
