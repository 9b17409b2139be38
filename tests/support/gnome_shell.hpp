// The real GNOME Shell 43, headless, for the GNOME tests: gnome-session in its
// built-in mode starts `gnome-shell --headless --wayland --virtual-monitor WxH`
// (one per monitor) on a private session bus and a private system bus, in a
// mount and network namespace of the test program's own (Mutter picks
// Xwayland's display number itself, from :0 on, and its sockets live there).
//
// What the rig stands in for: a display manager's one Version property on the
// system bus (display_manager.js; without it the shell builds no lock screen),
// the log-in session (no logind: the session bus and the runtime folder are
// made here) and the user's home (a fresh folder, its own dconf database).
// Everything else is GNOME's own: the idle monitor, the screen saver and its
// lock screen, the session manager and its inhibitors, the overview, the
// screenshot service, RemoteDesktop's virtual input, and GSettings.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace lumarch::testing {

// Enters a mount and network namespace of this process's own, with a fresh
// /tmp/.X11-unix and a loopback; once, before any thread starts. False when it
// cannot (not root).
inline bool enter_private_namespaces() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::filesystem::create_directories("/tmp/.X11-unix");
  if (::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "mode=1777") != 0) return false;
  return std::system("ip link set lo up") == 0;
}

// Runs the event loop until `done` holds or `ms` pass; whether it holds.
template <class F>
bool wait_until(F done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(50);
  }
  return true;
}

class GnomeShell {
 public:
  // Starts the session with one virtual monitor per size ("1280x720").
  explicit GnomeShell(const std::vector<std::string>& monitors = {"1280x720"}) {
    const std::filesystem::path& d = dir_.path;
    runtime_ = d / "runtime";
    home_ = d / "home";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home_ / ".config" / "gnome-session" / "sessions");
    std::filesystem::create_directories(home_ / ".local" / "share" / "applications");

    std::ofstream(d / "system.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << (d / "system_bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
           "<allow own=\"*\"/><allow send_type=\"*\"/><allow receive_type=\"*\"/></policy></busconfig>\n";
    std::ofstream(home_ / ".config" / "gnome-session" / "sessions" / "lumarch-test.session")
        << "[GNOME Session]\nName=Lumarch test\nRequiredComponents=org.gnome.Shell;\n";
    std::string shell = "gnome-shell --headless --wayland";
    for (const std::string& m : monitors) shell += " --virtual-monitor " + m;
    std::ofstream(home_ / ".local" / "share" / "applications" / "org.gnome.Shell.desktop")
        << "[Desktop Entry]\nType=Application\nName=GNOME Shell\nExec=" << shell
        << "\nX-GNOME-Autostart-Phase=DisplayServer\nX-GNOME-Provides=panel;windowmanager;\n"
           "X-GNOME-AutoRestart=false\nNoDisplay=true\n";

    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
      env_.remove(gone);
    const auto put = [&](const char* name, const std::filesystem::path& value) {
      env_.insert(name, QString::fromStdString(value.string()));
    };
    put("XDG_RUNTIME_DIR", runtime_);
    put("HOME", home_);
    put("XDG_CONFIG_HOME", home_ / ".config");
    put("XDG_DATA_HOME", home_ / ".local" / "share");
    put("XDG_CACHE_HOME", home_ / ".cache");
    env_.insert("XDG_SESSION_TYPE", "wayland");
    env_.insert("XDG_CURRENT_DESKTOP", "GNOME");
    env_.insert("DBUS_SYSTEM_BUS_ADDRESS",
                "unix:path=" + QString::fromStdString((d / "system_bus").string()));
    env_.insert("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QString::fromStdString((d / "session_bus").string()));
    env_.insert("NO_AT_BRIDGE", "1");

    start(system_bus_, "dbus-daemon", {"--nofork", "--config-file=" + q(d / "system.conf")});
    start(session_bus_, "dbus-daemon",
          {"--nofork", "--session", "--address=unix:path=" + q(d / "session_bus")});
    if (!wait_until([&] {
          return std::filesystem::exists(d / "system_bus") && std::filesystem::exists(d / "session_bus");
        }))
      return;
    start(display_manager_, "gjs", {LUMARCH_GNOME_DISPLAY_MANAGER});
    display_manager_.waitForReadyRead(10000);
    start(session_, "setsid", {"gnome-session", "--builtin", "--session=lumarch-test"}, d / "session.log");

    bus_ = QDBusConnection::connectToBus(env_.value("DBUS_SESSION_BUS_ADDRESS"), "gnome-test");
    ready_ = wait_until(
        [&] {
          return has_service("org.gnome.Mutter.IdleMonitor") && has_service("org.gnome.Shell.Screenshot") &&
                 has_service("org.gnome.Mutter.RemoteDesktop") &&
                 std::filesystem::exists(runtime_ / "wayland-0");
        },
        30000);
    // The screenshot service serves only a few callers by name; this is one of them.
    bus_.registerService("org.gnome.Screenshot");
    // RemoteDesktop makes its virtual devices at their first event, which they
    // swallow: make them now, with input nobody minds.
    if (ready_) {
      press_key(42);  // KEY_LEFTSHIFT
      move_pointer(1, 0);
      move_pointer(-1, 0);
    }
  }

  ~GnomeShell() {
    if (remote_session_.has_value()) remote_call(remote(), "Stop");
    QDBusConnection::disconnectFromBus("gnome-test");
    // The session is a process group of its own: the shell and Xwayland go with it.
    if (session_.processId() > 0) ::kill(-static_cast<pid_t>(session_.processId()), SIGKILL);
    for (QProcess* p : {&session_, &display_manager_, &session_bus_, &system_bus_}) {
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished();
    }
  }

  bool ready() const { return ready_; }
  std::string log() const {
    std::ifstream in(dir_.path / "session.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The environment of a program of this session (Wayland by default).
  QProcessEnvironment env() const { return env_; }
  QProcessEnvironment wayland_env() const {
    QProcessEnvironment e = env_;
    e.insert("WAYLAND_DISPLAY", "wayland-0");
    e.insert("QT_QPA_PLATFORM", "wayland");
    return e;
  }
  // An X11 program through Xwayland (on whatever display Mutter chose).
  QProcessEnvironment x11_env() const {
    QProcessEnvironment e = env_;
    e.insert("QT_QPA_PLATFORM", "xcb");
    e.insert("DISPLAY", x_display());
    for (const QString& name :
         QDir(q(runtime_)).entryList({".mutter-Xwaylandauth.*"}, QDir::Hidden | QDir::Files))
      e.insert("XAUTHORITY", q(runtime_) + "/" + name);
    return e;
  }
  QString x_display() const {
    for (const QString& name : QDir("/tmp/.X11-unix").entryList({"X*"}, QDir::System, QDir::Name))
      return ":" + name.mid(1);
    return {};
  }
  const std::filesystem::path& home() const { return home_; }

  // ---- GNOME's own services

  QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                    const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    const QDBusMessage r = bus_.call(m, QDBus::Block, 10000);
    if (r.type() == QDBusMessage::ErrorMessage)
      std::fprintf(stderr, "gnome-shell rig: %s: %s\n", qPrintable(method), qPrintable(r.errorMessage()));
    return r;
  }
  bool has_service(const QString& name) {
    return bus_.isConnected() && bus_.interface()->isServiceRegistered(name).value();
  }
  double idle_seconds() {
    const QDBusMessage r = call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                "org.gnome.Mutter.IdleMonitor", "GetIdletime");
    return r.arguments().isEmpty() ? -1 : r.arguments().first().toULongLong() / 1000.0;
  }
  void lock() { call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "Lock"); }
  void unlock() {
    call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "SetActive", {false});
  }
  bool locked() {
    const QDBusMessage r =
        call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "GetActive");
    return !r.arguments().isEmpty() && r.arguments().first().toBool();
  }
  bool overview() {
    const QDBusMessage r = call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties",
                                "Get", {"org.gnome.Shell", "OverviewActive"});
    return !r.arguments().isEmpty() && r.arguments().first().value<QDBusVariant>().variant().toBool();
  }
  void set_overview(bool shown) {
    call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
         {"org.gnome.Shell", "OverviewActive", QVariant::fromValue(QDBusVariant(shown))});
  }
  // `gsettings set SCHEMA KEY VALUE` through the session's own dconf.
  bool gsettings(const QString& schema, const QString& key, const QString& value) {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start("gsettings", {"set", schema, key, value});
    return p.waitForFinished(10000) && p.exitCode() == 0;
  }
  // What the shell composites now, through its screenshot service.
  QImage screenshot() {
    const QString file = q(dir_.path / ("shot-" + std::to_string(shots_++) + ".png"));
    call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
         "Screenshot", {false, false, file});
    return QImage(file);
  }

  // ---- input that GNOME counts, through RemoteDesktop: one session for the whole rig

  void move_pointer(double dx, double dy) { remote_call(remote(), "NotifyPointerMotionRelative", {dx, dy}); }
  void press_key(quint32 evdev_code) {
    remote_call(remote(), "NotifyKeyboardKeycode", {evdev_code, true});
    remote_call(remote(), "NotifyKeyboardKeycode", {evdev_code, false});
  }

 private:
  static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

  void start(QProcess& p, const QString& program, const QStringList& args,
             const std::filesystem::path& log = {}) {
    p.setProcessEnvironment(env_);
    if (!log.empty()) {
      p.setProcessChannelMode(QProcess::MergedChannels);
      p.setStandardOutputFile(q(log));
    }
    p.start(program, args);
    p.waitForStarted();
  }

  // The session's object path, created and started at first use.
  const QString& remote() {
    if (!remote_session_) {
      const QDBusMessage r = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                  "org.gnome.Mutter.RemoteDesktop", "CreateSession");
      remote_session_ =
          r.arguments().isEmpty() ? QString() : r.arguments().first().value<QDBusObjectPath>().path();
      call("org.gnome.Mutter.RemoteDesktop", *remote_session_, "org.gnome.Mutter.RemoteDesktop.Session",
           "Start");
    }
    return *remote_session_;
  }
  QDBusMessage remote_call(const QString& session, const char* method, const QVariantList& args = {}) {
    return call("org.gnome.Mutter.RemoteDesktop", session, "org.gnome.Mutter.RemoteDesktop.Session", method,
                args);
  }

  TempDir dir_{"lumarch-gnome"};
  std::filesystem::path runtime_, home_;
  QProcessEnvironment env_;
  QProcess system_bus_, session_bus_, display_manager_, session_;
  QDBusConnection bus_{QString()};
  std::optional<QString> remote_session_;
  int shots_ = 0;
  bool ready_ = false;
};

}  // namespace lumarch::testing
