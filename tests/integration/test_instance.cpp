// The instance lock and the activation socket, with real sockets and real processes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSysInfo>
#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/instance.hpp"
#include "shell/qt_paths.hpp"
#include "support/accounts.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace lumarch;

namespace {

using lumarch::testing::TempDir;
using lumarch::testing::account;
using lumarch::testing::give;

// Runs the event loop until `done` holds or `ms` pass.
template <class F>
bool spin_until(F done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

void spin_for(int ms) {
  spin_until([] { return false; }, ms);
}

// Sends raw bytes to the server, in pieces with pauses between them.
void send(const QString& name, const std::vector<QByteArray>& pieces) {
  QLocalSocket socket;
  socket.connectToServer(name);
  ASSERT_TRUE(socket.waitForConnected(1000));
  for (const QByteArray& piece : pieces) {
    socket.write(piece);
    socket.flush();
    spin_for(60);
  }
  spin_for(100);
}

}  // namespace

TEST(ServerName, FollowsTheResolvedPreferencesPath) {
  TempDir dir;
  const fs::path a = dir.path / "settings.json";
  const QString name = server_name(a);
  EXPECT_TRUE(name.startsWith("lumarch-"));
  EXPECT_EQ(name.size(), 8 + 32);
  EXPECT_EQ(server_name(a), name);
  EXPECT_NE(server_name(dir.path / "other.json"), name);
  fs::create_directory_symlink(dir.path, dir.path.string() + "-link");
  EXPECT_EQ(server_name(dir.path.string() + "-link/settings.json"), name);  // links followed
  fs::remove(dir.path.string() + "-link");

  // A link to a preferences file that does not exist yet names its target, not itself.
  fs::create_directory(dir.path / "real");
  fs::create_symlink(dir.path / "real" / "prefs.json", dir.path / "dangling.json");
  EXPECT_EQ(server_name(dir.path / "dangling.json"), server_name(dir.path / "real" / "prefs.json"));
  fs::create_symlink("real/../real/prefs.json", dir.path / "relative.json");
  EXPECT_EQ(server_name(dir.path / "relative.json"), server_name(dir.path / "real" / "prefs.json"));
}

TEST(Activation, ASecondProcessIsServedAndOnlyExactRequestsCount) {
  TempDir dir;
  const fs::path settings = dir.path / "settings.json";
  int shown = 0;
  ActivationServer server(settings, [&] { ++shown; });

  QProcess second;
  second.start(LUMARCH_SHELL_HELPER, {"request", QString::fromStdString(settings.string())});
  ASSERT_TRUE(spin_until([&] { return second.state() == QProcess::NotRunning; }, 5000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(spin_until([&] { return shown == 1; }));

  struct Case {
    std::vector<QByteArray> pieces;
    int activations;
  };
  const Case cases[] = {
      {{"sh", "ow", "\n"}, 1},  // split over writes, honoured once the newline arrives
      {{"SHOW\n"}, 0},         {{"show"}, 0},
      {{"show\r\n"}, 0},       {{QByteArray(60, 'x') + "show\n"}, 0},  // 65 bytes at once: cut off unread
      {{"hello\n"}, 0},
  };
  for (const auto& c : cases) {
    shown = 0;
    send(server.serverName(), c.pieces);
    spin_for(100);
    EXPECT_EQ(shown, c.activations) << c.pieces.front().toStdString();
  }
}

TEST(Activation, NoServerMeansTheRequestFails) {
  TempDir dir;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(request_settings(dir.path / "settings.json"));
  EXPECT_LT(t.elapsed(), 2600);
}

TEST(InstanceLock, HeldOncePerFolderAndRecoveredFromACrash) {
  TempDir dir;
  QProcess holder;
  holder.start(LUMARCH_SHELL_HELPER, {"hold-lock", QString::fromStdString((dir.path / "a.json").string())});
  ASSERT_TRUE(holder.waitForReadyRead(5000));
  ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "locked");
  // Another file in the same folder shares the lock, but not the socket name.
  EXPECT_EQ(take_instance_lock(dir.path / "b.json"), nullptr);
  EXPECT_NE(server_name(dir.path / "a.json"), server_name(dir.path / "b.json"));
  // A different folder is independent.
  TempDir other;
  EXPECT_NE(take_instance_lock(other.path / "a.json"), nullptr);

  holder.kill();  // a crash: the lock file stays behind
  holder.waitForFinished();
  EXPECT_TRUE(fs::exists(dir.path / "instance.lock"));
  auto lock = take_instance_lock(dir.path / "a.json");
  EXPECT_NE(lock, nullptr);

  // A leftover socket of a crashed server is removed before listening.
  {
    ActivationServer first(dir.path / "a.json", [] {});
  }
  int shown = 0;
  ActivationServer again(dir.path / "a.json", [&] { ++shown; });
  EXPECT_TRUE(again.isListening());
}

TEST(InstanceLock, WhateverACrashLeftBehindIsTakenOver) {
  const std::string own_pid = std::to_string(QCoreApplication::applicationPid());
  const std::string host = QSysInfo::machineHostName().toStdString();
  struct Case {
    const char* what;
    std::function<void(const fs::path& lock, const fs::path& victim)> leave;
  };
  const auto write = [](const std::string& text) {
    return [text](const fs::path& lock, const fs::path&) { std::ofstream(lock, std::ios::binary) << text; };
  };
  const Case cases[] = {
      {"an empty file", write("")},
      {"one byte", write("1")},
      {"other text", write("not a lock\n")},
      {"this process's own id", write(own_pid + "\nLumarch-Watch\n" + host + "\n")},
      {"a dead process's id", write("2147483\nLumarch-Watch\n" + host + "\n")},
      {"a link to another file", [](const fs::path& lock, const fs::path& victim) { fs::create_symlink(victim, lock); }},
      {"a link to nothing", [](const fs::path& lock, const fs::path& victim) {
         fs::create_symlink(victim.parent_path() / "missing", lock);
       }},
      {"a file nobody may read", [](const fs::path& lock, const fs::path&) {
         std::ofstream(lock) << "1\n";
         fs::permissions(lock, fs::perms::none);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, elsewhere;
    const fs::path victim = elsewhere.path / "victim";
    std::ofstream(victim) << own_pid << "\n";
    c.leave(dir.path / "instance.lock", victim);
    QLockFile::LockError error = QLockFile::UnknownError;
    const auto lock = take_instance_lock(dir.path / "settings.json", &error);
    EXPECT_NE(lock, nullptr);
    EXPECT_EQ(error, QLockFile::NoError);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path / "instance.lock")));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), own_pid + "\n");
  }

  // A lock this process holds itself, under another object, still counts as held.
  TempDir dir;
  const auto first = take_instance_lock(dir.path / "settings.json");
  ASSERT_NE(first, nullptr);
  QLockFile::LockError error = QLockFile::NoError;
  EXPECT_EQ(take_instance_lock(dir.path / "settings.json", &error), nullptr);
  EXPECT_EQ(error, QLockFile::LockFailedError);
}

// ---- other accounts and real starts

namespace {

// A copy of a built program that any account may run: the build tree itself may
// lie in a folder closed to others (a home folder, say). Made once per program.
QString runnable_by_all(const char* program) {
  static TempDir shared{"lumarch-shared-programs"};
  fs::permissions(shared.path, fs::perms(0755));
  const fs::path copy = shared.path / fs::path(program).filename();
  if (!fs::exists(copy)) fs::copy_file(program, copy);
  return QString::fromStdString(copy.string());
}

// `program args...` as the account `who`, with `env` added to this process's environment.
void start_as(QProcess& p, std::pair<uid_t, gid_t> who, const QStringList& command,
              const QStringList& env = {}) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.remove("XDG_RUNTIME_DIR");
  for (const QString& pair : env) e.insert(pair.section('=', 0, 0), pair.section('=', 1));
  p.setProcessEnvironment(e);
  p.start("setpriv", QStringList{"--reuid", QString::number(who.first), "--regid",
                                 QString::number(who.second), "--clear-groups", "--"} +
                         command);
}

bool wait_for_line(QProcess& p, const QByteArray& line, int ms = 8000) {
  QElapsedTimer t;
  t.start();
  QByteArray seen;
  while (t.elapsed() < ms) {
    p.waitForReadyRead(100);
    seen += p.readAllStandardOutput();
    if (seen.split('\n').contains(line)) return true;
    if (p.state() == QProcess::NotRunning && p.bytesAvailable() == 0) break;
  }
  return false;
}

}  // namespace

TEST(Activation, AnotherAccountCannotTakeTheSocketNameFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const auto victim = account("lumarch-victim"), other = account("lumarch-other");
  TempDir home, runtime;
  give(home.path, victim);
  give(runtime.path, victim);
  const fs::path settings = home.path / "settings.json";

  // The other account binds the name the victim would once have used in the
  // shared temporary folder, and makes the folder named after the victim there.
  const QString squatted = QDir::tempPath() + "/" + server_name(settings);
  const fs::path their_folder = std_path(QDir::tempPath()) / ("lumarch-" + std::to_string(victim.first));
  fs::remove_all(their_folder);
  QProcess squatter;
  start_as(squatter, other,
           {"/usr/bin/python3", "-c",
            "import os, socket, sys, time\nos.mkdir(sys.argv[2], 0o777)\nos.chmod(sys.argv[2], 0o777)\n"
            "s = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen()\n"
            "print('bound', flush=True)\ntime.sleep(60)",
            squatted, QString::fromStdString(their_folder.string())});
  ASSERT_TRUE(wait_for_line(squatter, "bound"));

  // Without a runtime folder (su, cron, ssh) the victim listens in a folder of
  // its own, and a second start of the victim reaches it there.
  const QString helper = runnable_by_all(LUMARCH_SHELL_HELPER);
  const QString home_env = "HOME=" + QString::fromStdString(home.path.string());
  const QString rt = "XDG_RUNTIME_DIR=" + QString::fromStdString(runtime.path.string());
  for (const QStringList& env : {QStringList{home_env}, QStringList{home_env, rt}}) {
    SCOPED_TRACE(env.join(' ').toStdString());
    QProcess first;
    start_as(first, victim, {helper, "serve", QString::fromStdString(settings.string())}, env);
    ASSERT_TRUE(wait_for_line(first, "listening"));
    QProcess second;
    start_as(second, victim, {helper, "request", QString::fromStdString(settings.string())}, env);
    ASSERT_TRUE(second.waitForFinished(8000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(wait_for_line(first, "shown"));
    first.kill();
    first.waitForFinished();
  }
  EXPECT_TRUE(fs::exists(runtime.path / server_name(settings).toStdString()));
  EXPECT_TRUE(fs::exists(home.path / ".cache" / "duskline-activation" / server_name(settings).toStdString()));
  EXPECT_EQ(fs::status(home.path / ".cache" / "duskline-activation").permissions(), fs::perms::owner_all);
  squatter.kill();
  squatter.waitForFinished();
  fs::remove_all(their_folder);

  // Which folder is used: the runtime folder only while it is private; then the
  // cache's; then the one in the temporary folder named after the account.
  TempDir cache;
  ::setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  const auto folder_of = [&] { return std_path(server_address(settings)).parent_path(); };
  fs::permissions(runtime.path, fs::perms(0755));
  EXPECT_EQ(folder_of(), cache.path / "duskline-activation");
  fs::permissions(runtime.path, fs::perms(0700));
  ::chown(runtime.path.c_str(), 0, 0);
  EXPECT_EQ(folder_of(), runtime.path);
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::permissions(cache.path / "duskline-activation", fs::perms(0777));  // not private: not used
  const fs::path own_temporary = std_path(QDir::tempPath()) / ("lumarch-" + std::to_string(::geteuid()));
  EXPECT_EQ(folder_of(), own_temporary);
  EXPECT_EQ(fs::status(own_temporary).permissions(), fs::perms::owner_all);
  ::unsetenv("XDG_CACHE_HOME");
}

TEST(Activation, ASecondStartWaitsForTheFirstToListen) {
  TempDir dir;
  const fs::path settings = dir.path / "settings.json";
  QProcess second;
  second.start(LUMARCH_SHELL_HELPER, {"request", QString::fromStdString(settings.string())});
  ASSERT_TRUE(second.waitForStarted());
  spin_for(600);  // the first holds the lock but is not listening yet
  int shown = 0;
  ActivationServer server(settings, [&] { ++shown; });
  ASSERT_TRUE(spin_until([&] { return second.state() == QProcess::NotRunning; }, 5000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(spin_until([&] { return shown == 1; }));
}

TEST(Program, TwoStartsAtOnceLeaveOneRunningAndNoFalseBox) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.path.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.path.string()));
    fs::permissions(dir.path, fs::perms(0700));
    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
      p->setProcessEnvironment(env);
      p->start(LUMARCH_PROGRAM, {});
    }
    // The second either reaches the first and leaves, or (the fault) sits in an "already running" box.
    spin_until([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; }, 8000);
    spin_for(2500);
    const int running = (a.state() != QProcess::NotRunning) + (b.state() != QProcess::NotRunning);
    EXPECT_EQ(running, 1) << "attempt " << attempt;
    QProcess* gone = a.state() == QProcess::NotRunning ? &a : &b;
    EXPECT_EQ(gone->exitCode(), 0) << "attempt " << attempt;
    for (QProcess* p : {&a, &b}) {
      p->kill();
      p->waitForFinished();
    }
  }
}

TEST(Program, AnUnwritablePreferencesFolderIsSaidSoNotAnotherCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "root may write anywhere; needs another account";
  const auto user = account("lumarch-victim");
  TempDir config;
  give(config.path, user, fs::perms(0755));
  fs::create_directory(config.path / "duskline");
  give(config.path / "duskline", user, fs::perms(0555));
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  start_as(p, user, {runnable_by_all(LUMARCH_PROGRAM)},
           {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + QString::fromStdString(config.path.string())});
  QElapsedTimer t;
  t.start();
  QByteArray out;
  const QByteArray expected = "its preferences folder cannot be written: " +
                              QByteArray::fromStdString((config.path / "duskline").string());
  while (!out.contains(expected) && t.elapsed() < 10000 && p.state() != QProcess::NotRunning) {
    p.waitForReadyRead(100);
    out += p.readAll();
  }
  EXPECT_TRUE(out.contains(expected)) << out.toStdString();
  EXPECT_FALSE(out.contains("already running")) << out.toStdString();
  p.kill();
  p.waitForFinished();
}

// Runs the program as `who` for a smoke second; its exit status, or -1 when it
// had not ended after `ms` (it is killed then).
int smoke_run_as(std::pair<uid_t, gid_t> who, const QStringList& args, const QStringList& env, int ms = 15000) {
  QProcess p;
  start_as(p, who, QStringList{runnable_by_all(LUMARCH_PROGRAM), "--smoke-seconds", "1"} + args,
           QStringList{"QT_QPA_PLATFORM=offscreen"} + env);
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(Program, WhatAnotherAccountPutsInPlaceOfTheLogIsNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two accounts";
  const auto victim = account("lumarch-victim"), other = account("lumarch-other");
  TempDir home, shared;
  give(home.path, victim);
  fs::permissions(shared.path, fs::perms(01777));  // a folder every account may write in
  const fs::path bashrc = home.path / ".bashrc";
  std::ofstream(bashrc) << "export PATH\n";
  give(bashrc, victim, fs::perms(0644));
  const fs::path log = shared.path / "duskline.log";
  const QStringList args{"--settings", QString::fromStdString((shared.path / "settings.json").string())};
  // A home of its own: its activation socket then lives there, whatever another test
  // running beside this one does to the temporary folder.
  const QStringList env{"XDG_CONFIG_HOME=" + QString::fromStdString(home.path.string()),
                        "HOME=" + QString::fromStdString(home.path.string())};

  // The other account's link to the victim's own file: nothing is appended to it.
  fs::create_symlink(bashrc, log);
  give(log, other);
  EXPECT_EQ(smoke_run_as(victim, args, env), 0);
  std::ifstream in(bashrc);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "export PATH\n");

  // A named pipe in its place: the start goes on instead of waiting for a reader.
  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
  give(log, other, fs::perms(0666));
  EXPECT_EQ(smoke_run_as(victim, args, env), 0);
}

TEST(Program, AStartAfterACrashThatLeftAnEmptyLockRuns) {
  TempDir dir;
  fs::create_directory(dir.path / "duskline");
  std::ofstream(dir.path / "duskline" / "instance.lock");  // the crash came before its text was written
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.path.string()));
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(LUMARCH_PROGRAM, {"--resident", "--smoke-seconds", "1"});
  const bool ended = p.waitForFinished(15000);
  if (!ended) p.kill();
  p.waitForFinished();
  EXPECT_TRUE(ended) << "still running: an \"already running\" box waits for a click";
  EXPECT_EQ(p.exitCode(), 0);
  std::ifstream log(dir.path / "duskline" / "duskline.log");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(log), {}).find("Background ready"), std::string::npos);
}

// SIGTERM, SIGINT and SIGHUP end the program also while one of its start-up
// boxes waits for an answer (nobody answers one under offscreen).
TEST(Program, StopSignalsEndEveryStartUpBox) {
  struct Case {
    const char* box;
    int signal;
    std::function<void(const fs::path& config, QProcessEnvironment& env)> arrange;
    QByteArray shown;  // what the program says as it shows the box
  };
  QProcess holder;  // holds the lock without listening: "already running"
  const Case cases[] = {
      {"already running", SIGTERM,
       [&](const fs::path& config, QProcessEnvironment&) {
         holder.start(LUMARCH_SHELL_HELPER,
                      {"hold-lock", QString::fromStdString((config / "duskline" / "settings.json").string())});
         ASSERT_TRUE(holder.waitForReadyRead(5000));
       },
       "could not be reached"},
      {"preferences folder cannot be written", SIGINT,
       [](const fs::path& config, QProcessEnvironment& env) {
         std::ofstream(config / "file");  // a file where the folder would be
         env.insert("XDG_CONFIG_HOME", QString::fromStdString((config / "file").string()));
       },
       "its preferences folder cannot be written"},
      {"no local settings activation", SIGHUP,
       [](const fs::path& config, QProcessEnvironment& env) {
         // A folder in the socket's place cannot be cleared away, so listening fails.
         const fs::path runtime = config / "runtime";
         fs::create_directories(runtime / server_name(config / "duskline" / "settings.json").toStdString() / "x");
         fs::permissions(runtime, fs::perms(0700));
         env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
       },
       "Could not enable local settings activation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TempDir dir;
    fs::create_directory(dir.path / "duskline");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.path.string()));
    env.remove("XDG_RUNTIME_DIR");
    c.arrange(dir.path, env);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(LUMARCH_PROGRAM, {});
    const fs::path log = dir.path / "duskline" / "duskline.log";
    QByteArray errors;
    const bool shown = spin_until(
        [&] {
          errors += p.readAllStandardError();
          std::ifstream in(log);
          const std::string logged(std::istreambuf_iterator<char>(in), {});
          return errors.contains(c.shown) || logged.find(c.shown.toStdString()) != std::string::npos;
        },
        10000);
    ASSERT_TRUE(shown) << errors.toStdString();
    spin_for(500);  // the box is up now
    ASSERT_EQ(p.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(p.processId()), c.signal);
    const bool ended = p.waitForFinished(5000);
    if (!ended) p.kill();
    p.waitForFinished();
    EXPECT_TRUE(ended) << "still showing its box";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  }
  holder.kill();
  holder.waitForFinished();
}

// A full disk is named as the reason the preferences folder cannot be written.
TEST(Program, AFullDiskIsSaidToBeWhyThePreferencesFolderCannotBeWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a small disk of its own";
  TempDir config;
  const fs::path folder = config.path / "duskline";
  // A tmpfs of 64 KiB in a mount namespace of its own, filled up; the log keeps
  // a few bytes of its page, so that its lines still fit and can be read.
  const QString script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" && mkdir \"$1/duskline\" && printf 'INFO:start\\n' > "
      "\"$1/duskline/duskline.log\" && (head -c 1048576 /dev/zero > \"$1/fill\" 2>/dev/null; true) && "
      "\"$2\"; status=$?; cp \"$1/duskline/duskline.log\" \"$3\"; exit $status";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path.string()));
  TempDir out;
  QProcess p;
  p.setProcessEnvironment(env);
  p.start("unshare", {"--mount", "--propagation", "private", "sh", "-c", script, "sh",
                      QString::fromStdString(config.path.string()), LUMARCH_PROGRAM,
                      QString::fromStdString((out.path / "log").string())});
  ASSERT_TRUE(p.waitForStarted());
  spin_for(3000);  // the box is up by now
  QProcess::execute("pkill", {"-TERM", "-P", QString::number(p.processId())});  // the program, under sh
  ASSERT_TRUE(p.waitForFinished(10000));
  std::ifstream in(out.path / "log");
  const std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("its preferences folder cannot be written: " + folder.string() + " (the disk is full)"),
            std::string::npos)
      << log << p.readAllStandardError().toStdString();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
