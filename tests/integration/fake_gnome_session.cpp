// A stand-in for the three GNOME services the idle probe asks, on whatever
// session bus DBUS_SESSION_BUS_ADDRESS names. The test sets the answers:
//   fake_gnome_session [--idle-ms N | --idle-text TEXT | --no-idle] [--locked] [--inhibited]
//                      [--hang-idle] [--no-screensaver]
// IsInhibited answers true only for the idle flag 8, so a wrong flag shows.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QThread>
#include <cstdio>

namespace {

struct Answers {
  quint64 idle_ms = 0;
  QString idle_text;
  bool idle_as_text = false;
  bool hang = false;
  bool locked = false;
  bool inhibited = false;
};
Answers answers;

class IdleMonitor : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
 public slots:
  quint64 GetIdletime() {
    if (answers.hang) QThread::sleep(3);
    return answers.idle_ms;
  }
};

class IdleMonitorText : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
 public slots:
  QString GetIdletime() { return answers.idle_text; }
};

class ScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.ScreenSaver")
 public slots:
  bool GetActive() { return answers.locked; }
};

class SessionManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
 public slots:
  bool IsInhibited(uint flags) { return answers.inhibited && flags == 8; }
};

bool serve(QObject* object, const char* service, const char* path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.registerObject(path, object, QDBusConnection::ExportAllSlots) && bus.registerService(service);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool with_idle = true, with_screensaver = true;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--idle-ms")
      answers.idle_ms = args.value(++i).toULongLong();
    else if (args[i] == "--idle-text")
      answers.idle_as_text = true, answers.idle_text = args.value(++i);
    else if (args[i] == "--no-idle")
      with_idle = false;
    else if (args[i] == "--locked")
      answers.locked = true;
    else if (args[i] == "--inhibited")
      answers.inhibited = true;
    else if (args[i] == "--hang-idle")
      answers.hang = true;
    else if (args[i] == "--no-screensaver")
      with_screensaver = false;
  }
  IdleMonitor idle;
  IdleMonitorText idle_text;
  ScreenSaver screensaver;
  SessionManager session;
  bool ok = true;
  if (with_idle)
    ok &= serve(answers.idle_as_text ? static_cast<QObject*>(&idle_text) : &idle,
                "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core");
  if (with_screensaver) ok &= serve(&screensaver, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver");
  ok &= serve(&session, "org.gnome.SessionManager", "/org/gnome/SessionManager");
  std::puts(ok ? "ready" : "failed");
  std::fflush(stdout);
  return ok ? app.exec() : 1;
}

#include "fake_gnome_session.moc"
