// The instance lock and the activation socket, with real sockets and real processes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <filesystem>

#include "shell/instance.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace lumarch;

namespace {

using lumarch::testing::TempDir;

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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
