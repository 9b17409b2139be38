// A private `dbus-daemon --session` for one test, and the fake GNOME services
// (LUMARCH_FAKE_GNOME) on it. While it lives, DBUS_SESSION_BUS_ADDRESS names it.
#pragma once

#include <QProcess>
#include <QStringList>

namespace lumarch::testing {

class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForReadyRead(5000)) return;
    address_ = daemon_.readLine().trimmed();
    saved_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateBus() {
    if (fake_.state() != QProcess::NotRunning) {
      fake_.kill();
      fake_.waitForFinished();
    }
    daemon_.kill();
    daemon_.waitForFinished();
    if (saved_.isEmpty())
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
      qputenv("DBUS_SESSION_BUS_ADDRESS", saved_);
  }
  bool up() const { return !address_.isEmpty(); }
  const QByteArray& address() const { return address_; }
  // (Re)starts the fake services with these answers.
  bool serve(const QStringList& args) {
    if (fake_.state() != QProcess::NotRunning) {
      fake_.kill();
      fake_.waitForFinished();
    }
    fake_.start(LUMARCH_FAKE_GNOME, args);
    return fake_.waitForReadyRead(5000) && fake_.readLine().trimmed() == "ready";
  }

 private:
  QProcess daemon_, fake_;
  QByteArray address_, saved_;
};

}  // namespace lumarch::testing
