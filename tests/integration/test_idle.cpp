// The idle probes: GNOME through a private session bus with fake services;
// Windows rules through a scriptable fake of its calls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

#include "shell/platforms.hpp"
#include "support/private_bus.hpp"

using namespace lumarch;
using lumarch::testing::PrivateBus;

namespace {

IdleState probe_with(const QStringList& fake_args, qint64* elapsed_ms = nullptr) {
  PrivateBus bus;
  EXPECT_TRUE(bus.up());
  EXPECT_TRUE(bus.serve(fake_args));
  QElapsedTimer t;
  t.start();
  const IdleState s = read_idle();
  if (elapsed_ms) *elapsed_ms = t.elapsed();
  return s;
}

}  // namespace

TEST(GnomeIdle, ReportsWhatTheSessionSays) {
  struct Case {
    QStringList args;
    double seconds;
    bool locked, inhibited;
  };
  const Case cases[] = {
      {{"--idle-ms", "1500"}, 1.5, false, false},
      {{"--idle-ms", "0", "--locked"}, 0, true, false},
      {{"--idle-ms", "250000", "--inhibited"}, 250, false, true},
  };
  for (const auto& c : cases) {
    const IdleState s = probe_with(c.args);
    EXPECT_TRUE(s.supported) << c.args.join(' ').toStdString();
    EXPECT_EQ(s.seconds, c.seconds);
    EXPECT_EQ(s.locked, c.locked);
    EXPECT_EQ(s.inhibited, c.inhibited);
    EXPECT_EQ(s.description, IDLE_GNOME);
  }
}

TEST(GnomeIdle, EveryFailureGivesTheUnsupportedRecord) {
  const QStringList cases[] = {
      {"--no-idle"},  // not a GNOME session
      {"--idle-ms", "5", "--no-screensaver"},
      {"--idle-text", "no number here"},  // answers without a number
  };
  for (const auto& args : cases) EXPECT_EQ(probe_with(args), IdleState{}) << args.join(' ').toStdString();

  // A service that hangs is cut off after 1.2 s.
  qint64 ms = 0;
  EXPECT_EQ(probe_with({"--idle-ms", "5", "--hang-idle"}, &ms), IdleState{});
  EXPECT_LT(ms, 3700);  // at most three calls of 1.2 s
  EXPECT_GE(ms, 1000);
}

TEST(GnomeIdle, NeedsABusAddressAndNoOtherProgram) {
  PrivateBus bus;
  ASSERT_TRUE(bus.serve({"--idle-ms", "1500"}));
  ASSERT_TRUE(read_idle().supported);
  const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "");
  EXPECT_EQ(read_idle(), IdleState{});
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  // The calls are made in this process: with nothing to run on the search path it still works.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", "/nonexistent");
  EXPECT_EQ(read_idle().seconds, 1.5);
  qputenv("PATH", path);
}

TEST(IdleOutput, TheNumberInTheTuple) {
  EXPECT_EQ(parse_idle_time("(uint64 1500,)"), 1500u);
  EXPECT_EQ(parse_idle_time("(1500,)"), 1500u);
  EXPECT_EQ(parse_idle_time("(uint64 7 )"), 7u);
  EXPECT_EQ(parse_idle_time("('1500',)"), std::nullopt);
  EXPECT_EQ(parse_idle_time("(true,)"), std::nullopt);
  EXPECT_EQ(parse_idle_time(""), std::nullopt);
}

namespace {

struct FakeWindows : WindowsIdleApi {
  std::optional<std::uint32_t> last = 1000;
  std::uint32_t now = 4000;
  std::uintptr_t desktop = 42;
  std::optional<std::u16string> name = u"Default";
  std::optional<int> state = 5;
  std::optional<std::uint32_t> foreground = 777;
  std::uint32_t self = 100;
  mutable int closed = 0;

  std::optional<std::uint32_t> last_input_tick() const override { return last; }
  std::uint32_t tick_count() const override { return now; }
  std::uintptr_t open_input_desktop() const override { return desktop; }
  std::optional<std::u16string> desktop_name(std::uintptr_t) const override { return name; }
  void close_desktop(std::uintptr_t) const override { ++closed; }
  std::optional<int> notification_state() const override { return state; }
  std::optional<std::uint32_t> foreground_process() const override { return foreground; }
  std::uint32_t own_process() const override { return self; }
};

}  // namespace

TEST(WindowsIdle, TicksDesktopsAndNotificationStates) {
  FakeWindows w;
  IdleState s = windows_idle(w);
  EXPECT_TRUE(s.supported);
  EXPECT_EQ(s.seconds, 3);
  EXPECT_FALSE(s.locked);
  EXPECT_FALSE(s.inhibited);
  EXPECT_EQ(s.description, IDLE_WINDOWS);
  EXPECT_EQ(w.closed, 1);

  w.last = 0xFFFFFF00u;  // the counter wrapped since the last input
  w.now = 0x00000100u;
  EXPECT_NEAR(windows_idle(w).seconds, 0.512, 1e-12);

  w.last.reset();  // GetLastInputInfo failed
  EXPECT_EQ(windows_idle(w), IdleState{});
  w.last = 1000;

  w.desktop = 0;  // the secure desktop: no handle
  EXPECT_TRUE(windows_idle(w).locked);
  w.desktop = 42;
  w.name = u"Winlogon";
  EXPECT_TRUE(windows_idle(w).locked);
  w.name.reset();
  EXPECT_TRUE(windows_idle(w).locked);
  w.name = u"DEFAULT";
  EXPECT_FALSE(windows_idle(w).locked);

  for (int state = 1; state <= 7; ++state) {
    w.state = state;
    const bool busy = state == 2 || state == 3 || state == 4 || state == 7;
    EXPECT_EQ(windows_idle(w).inhibited, busy) << state;
  }
  w.state.reset();
  EXPECT_FALSE(windows_idle(w).inhibited);

  w.state = 3;            // a full-screen window in front...
  w.foreground = w.self;  // ...that is our own battle
  EXPECT_FALSE(windows_idle(w).inhibited);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
