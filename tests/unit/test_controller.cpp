// Session controller on the offscreen platform with a fake clock and fake idle
// probes: frame pacing, gap pauses, the idle poll's rules, screens, start and
// stop, cleanup, the tray icon.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <cmath>
#include <numeric>

#include "shell/frame_stats.hpp"
#include "shell/screen_key.hpp"
#include "support/session_rig.hpp"

using namespace lumarch;
using lumarch::testing::LogCapture;
using lumarch::testing::Session;
using Seam = lumarch::testing::SessionSeam;

namespace {

// The defaults describe a supported, unlocked desktop without do-not-disturb, so a case spells out
// only what differs. The three flags are positional, in the order locked, inhibited, supported:
// idle_for(500, false, false, false) is a desktop without idle detection.
IdleState idle_for(double seconds, bool locked = false, bool inhibited = false, bool supported = true) {
  IdleState s;
  s.seconds = seconds;
  s.locked = locked;
  s.inhibited = inhibited;
  s.supported = supported;
  s.description = IDLE_GNOME;
  return s;
}

// The left button goes down over `w` with the pointer at `global`, over none of its buttons.
void press_left(BattleWindow& w, QPoint global) {
  // Qt mouse events carry both a window-local and a global position. The local one is derived from
  // the global one, so the two agree wherever the window sits.
  const QPointF at(global);
  QMouseEvent press(QEvent::MouseButtonPress, w.mapFromGlobal(at), at, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent delivers before it returns, so the caller can check the window's state on the next
  // line.
  QCoreApplication::sendEvent(&w, &press);
}

// The summary logged for diagnosis: frames over the time between the first
// and the last, their intervals, and the paints, the first one on its own.
TEST(FrameStatistics, SummariseIntervalsAndPaintsWithTheFirstPaint) {
  FrameStats stats;
  EXPECT_EQ(stats.summary(), "");
  // Five frames span 0.16 s, and four intervals in 0.16 s make 25.0 fps. The intervals are 20, 20,
  // 20 and 100 ms, hence a median of 20 and a p95 and maximum of 100.
  for (double t : {10.0, 10.02, 10.04, 10.06, 10.16}) stats.frame(t);
  // With an even count the median is the upper of the two middle values: 4, 5, 6, 140 gives 6.00,
  // not 5.50. The slow first paint stays in the percentiles as well as being named on its own.
  for (double p : {0.140, 0.005, 0.004, 0.006}) stats.paint(p);
  const std::string frames_and_paints =
      "Frame statistics: 5 frames, 25.0 fps; interval median 20.00 ms, p95 100.00 ms, max 100.00 ms; "
      "paint median 6.00 ms, p95 140.00 ms over 4 paints, the first 140.00 ms";
  EXPECT_EQ(stats.summary(), frames_and_paints);  // no battle drawn (a paused one faded out)
  // The flag marks a battle frame drawn in place. Only 4.1 and 3.8 ms lie under 4.4 ms, hence 2 of
  // 3, while the first frame, 4.5 ms, is also the p95.
  for (double b : {0.0045, 0.0041, 0.0038}) stats.battle(b, b < 0.0044);
  const std::string battles =
      frames_and_paints +
      "; battle frame median 4.10 ms, p95 4.50 ms, the first 4.50 ms, 2 of 3 drawn in place";
  EXPECT_EQ(stats.summary(), battles);
  // Shares are fractions of the window. Sorted they are 0.061, 0.08 and 1.0, so one full repaint
  // does not move the median away from 8.0 %.
  for (double share : {0.08, 1.0, 0.061}) stats.sent(share);
  EXPECT_EQ(stats.summary(), battles + ", sending a median 8.0 % of the window's pixels");
}

// ---------------------------------------------------------------- frame pacing

TEST(FramePacing, SixtyFpsWithFiveMillisecondTicksArmsAboutTwelveAndAveragesOnePeriod) {
  Session s;
  // One period is 16.67 ms. With 5 ms spent in the tick, 11.67 ms remain, and since the timer
  // takes whole milliseconds each arming has to be 11 or 12.
  s.prefs().fps = 60;
  s.c().start(true);
  ASSERT_EQ(s.c().session().windows.size(), 1u);

  const double first = s.clock.t;
  std::vector<int> armed;
  double tick_start = first;
  const int ticks = 600;
  for (int i = 0; i < ticks; ++i) {
    s.clock.t = tick_start;
    s.clock.cost = 0.005;  // the tick's own work
    s.c().tick();
    armed.push_back(Seam::frame_timer(s.c()).interval());
    ASSERT_TRUE(Seam::frame_timer(s.c()).isActive());
    // The timer fires when armed, counted from the end of the tick.
    tick_start = s.clock.t + armed.back() / 1000.0;
  }
  // The armed timer belongs to the real event system, so it is stopped once the simulated ticks
  // are done.
  Seam::frame_timer(s.c()).stop();
  // The range check skips the first arming, which follows start() rather than an earlier tick of
  // this loop.
  for (std::size_t i = 1; i < armed.size(); ++i) {
    EXPECT_GE(armed[i], 11) << "tick " << i;
    EXPECT_LE(armed[i], 12) << "tick " << i;
  }
  // The range check alone would accept a steady rounding error. Arming 12 ms every time would
  // average 17 ms, 0.33 ms too long and outside the 0.2 ms tolerance, so the 11s and 12s must
  // balance out over the run.
  const double average = (tick_start - first) / ticks;
  EXPECT_NEAR(average, 1.0 / 60, 0.0002);
}

TEST(FramePacing, LateTickResetsDeadlineWithoutBurst) {
  Session s;
  s.prefs().fps = 60;
  s.c().start(true);
  s.tick_after(0.001);
  // Half a second is about 30 missed periods, yet still short of the gap that pauses a session, so
  // this tick takes the ordinary frame path.
  const double late = Seam::last_frame(s.c()) + 0.5;
  s.clock.t = late;
  s.c().tick();
  // The new deadline counts from the late tick. Adding one period to the old deadline would leave
  // it almost half a second in the past, and the following ticks would rush to catch up.
  EXPECT_NEAR(Seam::frame_deadline(s.c()), late + 1.0 / 60, 1e-9);
  // The next frames keep the normal interval: no 1 ms catch-up shots.
  for (int i = 0; i < 5; ++i) {
    // Each tick runs exactly at its deadline, so a whole period of 16.67 ms is left to wait, which
    // is 16 or 17 in whole milliseconds.
    s.clock.t = Seam::frame_deadline(s.c());
    s.c().tick();
    EXPECT_GE(Seam::frame_timer(s.c()).interval(), 16);
    EXPECT_LE(Seam::frame_timer(s.c()).interval(), 17);
  }
  Seam::frame_timer(s.c()).stop();
}

TEST(FramePacing, WithoutSessionTicksFourTimesASecond) {
  Session s;
  // Putting the deadline at the current time leaves a full idle period to wait, so the timer shows
  // the plain 250 ms.
  Seam::set_frame_deadline(s.c(), s.clock.t);
  s.c().tick();
  EXPECT_EQ(Seam::frame_timer(s.c()).interval(), 250);
  Seam::frame_timer(s.c()).stop();
}

// A gap beyond 2 s pauses the session and feeds the arena nothing. A shorter one is cut to 0.1 s,
// so 1.5 s advances the battle by 0.1, while 0.05 passes unchanged. The 2.0 case fixes the limit
// as exclusive: exactly two seconds still clamps.
TEST(FramePacing, GapsPauseOrClampBeforeReachingTheArena) {
  struct Case {
    double gap;
    bool pauses;
    double advanced;
  };
  for (const Case& k :
       {Case{3.0, true, 0.0}, Case{1.5, false, 0.1}, Case{2.0, false, 0.1}, Case{0.05, false, 0.05}}) {
    SCOPED_TRACE(k.gap);
    // Every case gets a fresh session, since a pause caused by one gap would carry over into the
    // next.
    Session s;
    s.c().start(true);
    Arena& arena = *s.window().arena();
    // The sum of both fields measures the time fed in, including a remainder in the accumulator
    // too small for a whole simulation step. The time field alone would miss it.
    const double before = arena.time + arena.accumulator;
    s.tick_after(k.gap);
    EXPECT_EQ(s.c().session().paused, k.pauses);
    EXPECT_NEAR(arena.time + arena.accumulator - before, k.advanced, 1e-9);
  }
}

TEST(FramePacing, ResumeFeedsNoPausedTime) {
  Session s;
  s.c().start(true);
  Arena& arena = *s.window().arena();
  // A 3 s gap is over the limit, so the session pauses by itself, without a call to pause().
  s.tick_after(3.0);
  ASSERT_TRUE(s.c().session().paused);
  const double frozen = arena.time + arena.accumulator;
  s.tick_after(0.05);
  EXPECT_EQ(arena.time + arena.accumulator, frozen) << "a paused arena does not advance";
  // A minute passes while paused. resume() must move the last frame time to now: otherwise the
  // next tick would see a gap of 60.02 s and pause again at once, instead of feeding 0.02 s.
  s.clock.t += 60;
  s.c().resume();
  s.tick_after(0.02);
  EXPECT_NEAR(arena.time + arena.accumulator - frozen, 0.02, 1e-9);
}

TEST(FramePacing, HoverEasesTowardsThePromptUnderThePointer) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  w.grab();  // a paint puts the prompt where the tick looks for it
  ASSERT_TRUE(w.pause_button());
  const QRectF prompt = *w.pause_button();
  s.cursor = w.mapToGlobal(prompt.center().toPoint());
  s.tick_after(0.18);
  // The mix closes a share of 1 - 1/e of the distance to its target in 0.18 s, so from 0 it
  // reaches about 0.632.
  EXPECT_NEAR(w.hover_mix(), 1 - std::exp(-1.0), 1e-9);
  // The corner of the window farthest from the prompt.
  const QPoint away(prompt.center().x() < w.width() / 2.0 ? w.width() - 2 : 2,
                    prompt.center().y() < w.height() / 2.0 ? w.height() - 2 : 2);
  // Guards the test itself: if the prompt covered the chosen corner, the fade-out below would
  // prove nothing.
  ASSERT_FALSE(prompt.contains(QPointF(away)));
  s.cursor = w.mapToGlobal(away);
  const double was = w.hover_mix();
  s.tick_after(0.18);
  // The way back eases from the current value by the same factor, from about 0.632 to 0.233,
  // rather than dropping to 0.
  EXPECT_NEAR(w.hover_mix(), was * std::exp(-1.0), 1e-9);
}

// ---------------------------------------------------------------- helm loss

TEST(HelmLoss, ClearsBoostAndRestartsGraceOnlyInThatWindow) {
  Session s(true);
  s.prefs().display = "all";
  s.c().start(false);
  ASSERT_EQ(s.c().session().windows.size(), 2u);
  BattleWindow& pilot = s.window(0);
  BattleWindow& other = s.window(1);
  ASSERT_TRUE(pilot.arena()->take_control());
  // Boost is held in both windows although only the first has a pilot. The second thus has state
  // to lose, and a reset that touched every window would show up.
  for (BattleWindow* w : {&pilot, &other}) {
    press_left(*w, s.cursor);
    ASSERT_TRUE(w->boost_button());
    ASSERT_TRUE(w->arena()->boost_held);
  }
  const double other_grace = other.mouse_exit_after();
  const double other_hint = other.hint_at();

  // Time moves on before the loss, so a restarted grace period or hint cannot equal the values
  // recorded above by chance.
  s.clock.t += 30;
  pilot.arena()->destroy(*pilot.arena()->player_ship(), nullptr);
  s.tick_after(0.02);

  EXPECT_FALSE(pilot.arena()->player_id);
  EXPECT_FALSE(pilot.boost_button());
  EXPECT_FALSE(pilot.arena()->boost_held);
  EXPECT_DOUBLE_EQ(pilot.hint_at(), Seam::last_frame(s.c()));
  // The window gets a new 0.7 s grace counted from the frame that noticed the loss, during which
  // mouse movement is not yet meant to end the watch.
  EXPECT_DOUBLE_EQ(pilot.mouse_exit_after(), Seam::last_frame(s.c()) + 0.7);
  EXPECT_TRUE(other.boost_button());
  // Exact comparison on purpose: the other window's times must be untouched, not recomputed to
  // something close.
  EXPECT_EQ(other.mouse_exit_after(), other_grace);
  EXPECT_EQ(other.hint_at(), other_hint);
}

// ---------------------------------------------------------------- idle poll

TEST(IdlePoll, ProbesRunOneAtATimeOnTheIdleThread) {
  Session s;
  // Waits until `n` probes have started, then long enough for one more to show.
  const auto started = [&](int n) {
    // The probe runs on a real thread, so this wait uses the real clock, not the session's fake
    // one. After 10 s it gives up, and a probe that never starts fails the expectation instead of
    // hanging the run.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.idle->calls < n && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // Reaching `n` does not rule out one probe too many. The extra 50 ms gives a wrongly submitted
    // one time to raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return s.idle->calls.load();
  };
  s.settle_poll();  // collects the constructor's probe, submits the second, which is held
  EXPECT_EQ(started(2), 2);
  // A poll that finds the previous probe unfinished leaves it pending and returns without a second
  // submission, so slow probes cannot pile up.
  for (int i = 0; i < 5; ++i) s.c().poll();
  EXPECT_EQ(started(2), 2) << "polls while a probe runs submit none";
  ASSERT_TRUE(Seam::pending_probe(s.c()));
  EXPECT_FALSE(Seam::pending_probe(s.c())->finished());
  s.settle_poll();  // the slow one is collected now, and exactly one more submitted
  EXPECT_EQ(started(3), 3) << "a slow probe is collected later, never doubled";
  EXPECT_EQ(s.idle->thread_name, "idle-check");
}

// An automatic start needs all conditions at once: the mode on, detection supported, no lock, no
// do-not-disturb, the launcher hidden, the cool-down over and enough idle time. Apart from the
// passing ones, each case breaks a single condition. Both limits are inclusive: 120 s idle against
// a setting of 120 starts, and so does a cool-down that ends right now.
TEST(IdlePoll, AutomaticStartNeedsIdleTimeCooldownAndNoLauncher) {
  struct Case {
    const char* what;
    bool enabled;
    IdleState state;
    bool launcher_visible;
    double cooldown_ahead;
    bool starts;
  };
  const Case cases[] = {
      {"idle long enough", true, idle_for(120), false, 0, true},
      {"one second short", true, idle_for(119), false, 0, false},
      {"automatic mode off", false, idle_for(500), false, 0, false},
      {"launcher showing", true, idle_for(500), true, 0, false},
      {"cool-down running", true, idle_for(500), false, 1, false},
      {"cool-down ends now", true, idle_for(500), false, 0, true},
      {"do not disturb", true, idle_for(500, false, true), false, 0, false},
      {"unsupported", true, idle_for(500, false, false, false), false, 0, false},
      {"locked", true, idle_for(500, true), false, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session s;
    s.prefs().idle_enabled = k.enabled;
    s.prefs().idle_seconds = 120;
    s.idle->set(k.state);
    if (k.launcher_visible) s.c().launcher()->show();
    // The cool-down is set relative to the fake clock, which does not move on its own, so the
    // cases 0 and 1 fall exactly on and just before its end.
    Seam::set_cooldown_until(s.c(), s.clock.t + k.cooldown_ahead);
    s.settle_poll();
    EXPECT_EQ(!s.c().session().windows.empty(), k.starts);
    if (k.starts) {
      EXPECT_TRUE(s.c().session().started_automatically);
      EXPECT_FALSE(s.window().windowed());
    }
    // The polled state is stored whether or not a session starts, so this holds for refused cases
    // too.
    EXPECT_EQ(s.c().idle_state(), k.state);
  }
}

// A lock ends every session, even one being steered. Lost detection and do-not-disturb end
// automatic sessions only, and do-not-disturb spares one with someone at the helm. Zero idle time
// by itself is no reason for the poll to stop anything.
TEST(IdlePoll, StopRulesForRunningSessions) {
  struct Case {
    const char* what;
    bool automatic;
    bool helm;
    IdleState state;
    bool stops;
  };
  const Case cases[] = {
      {"lock ends a manual session", false, false, idle_for(0, true), true},
      {"lock ends an automatic session even at the helm", true, true, idle_for(0, true), true},
      {"automatic, detection lost", true, false, idle_for(0, false, false, false), true},
      {"manual, detection lost", false, false, idle_for(0, false, false, false), false},
      {"automatic, do not disturb", true, false, idle_for(0, false, true), true},
      {"automatic, do not disturb, someone at the helm", true, true, idle_for(0, false, true), false},
      {"manual, do not disturb", false, false, idle_for(0, false, true), false},
      {"automatic, user back", true, false, idle_for(0), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session s(true);
    s.settle_poll();
    s.prefs().idle_seconds = 300;
    s.c().start(false, k.automatic);
    ASSERT_EQ(s.c().session().windows.size(), 1u);
    if (k.helm) {
      ASSERT_TRUE(s.window().arena()->take_control());
    }
    s.idle->set(k.state);
    // The clock moves on after the start, so the cool-down check below can tell the moment of
    // stopping from the moment of starting.
    s.clock.t += 5;
    s.settle_poll();
    EXPECT_EQ(s.c().session().windows.empty(), k.stops);
    if (k.stops) {
      // The idle_seconds preference doubles as the length of the cool-down after a stop, here 300
      // s.
      EXPECT_DOUBLE_EQ(Seam::cooldown_until(s.c()), s.clock.t + 300);
      EXPECT_FALSE(s.c().launcher()->isVisible()) << "stops by the poll never bring the launcher back";
    }
  }
}

// Each poll that finds the screen locked sets the cool-down to now plus idle_seconds. Without
// this, the 1000 s of idle time reported after unlocking would start a battle at once.
TEST(IdlePoll, LockedScreenKeepsPushingCooldown) {
  Session s;
  s.prefs().idle_enabled = true;
  s.prefs().idle_seconds = 60;
  s.idle->set(idle_for(1000, true));
  s.settle_poll();
  for (int i = 0; i < 3; ++i) {
    s.clock.t += 2;
    s.settle_poll();
    EXPECT_DOUBLE_EQ(Seam::cooldown_until(s.c()), s.clock.t + 60);
  }
  const double last_locked_poll = s.clock.t;
  s.idle->set(idle_for(1000));
  // The last locked poll put the end of the cool-down 60 s ahead. At 59 s the session must still
  // wait; at exactly 60 s it starts.
  s.clock.t = last_locked_poll + 59;
  s.settle_poll();
  EXPECT_TRUE(s.c().session().windows.empty());
  s.clock.t = last_locked_poll + 60;
  s.settle_poll();
  EXPECT_EQ(s.c().session().windows.size(), 1u);
}

TEST(IdlePoll, FailedProbeIsLoggedAndCountsAsUnsupported) {
  LogCapture log;
  Session s;
  s.settle_poll();
  // The session has to be automatic, as lost detection leaves a manual one running and the failure
  // would have no visible effect.
  s.c().start(false, true);
  ASSERT_FALSE(s.c().session().windows.empty());
  // The state set here would be a perfectly good one. It must not get through: a failed probe
  // yields a default IdleState, and neither these 500 s nor the previous result are kept.
  s.idle->set(idle_for(500));
  s.idle->fail = true;
  s.settle_poll();
  EXPECT_EQ(s.c().idle_state(), IdleState{});
  EXPECT_TRUE(s.c().session().windows.empty());
  EXPECT_NE(log.text().find("error:Idle monitor failed\nbus gone"), std::string::npos) << log.text();
}

// ---------------------------------------------------------------- screens and sessions

TEST(Screens, ChosenScreensFollowTheDisplayPreference) {
  Session s;
  const QList<QScreen*> screens = QGuiApplication::screens();
  // The two screens come from the configuration that main() writes before the application is
  // created.
  ASSERT_EQ(screens.size(), 2);
  struct Case {
    std::string display;
    QList<QScreen*> chosen;
  };
  // The preference holds "primary", "all" or the key of one screen. A key that matches no
  // connected screen falls back to the primary one, so the list is never empty and a session can
  // still open.
  const Case cases[] = {
      {"primary", {QGuiApplication::primaryScreen()}},
      {"all", screens},
      {screen_key(screens[1]).toStdString(), {screens[1]}},
      {"screen:gone|Acme|X|1", {QGuiApplication::primaryScreen()}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.display);
    s.prefs().display = k.display;
    EXPECT_EQ(s.c().chosen_screens(), k.chosen);
  }
}

TEST(Screens, SessionsOpenOneWindowPerChosenScreen) {
  Session s;
  const QList<QScreen*> screens = QGuiApplication::screens();
  s.prefs().display = "all";
  s.c().start(false);
  ASSERT_EQ(s.c().session().windows.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s.window(i).screen(), screens[i]);
    EXPECT_EQ(s.window(i).geometry(), screens[i]->geometry());
    EXPECT_TRUE(s.window(i).isFullScreen());
  }
  // start() does nothing while a session runs, so each variant has to be stopped before the next
  // one begins.
  s.c().stop(false);

  s.c().start(true);  // windowed: the first chosen screen only
  ASSERT_EQ(s.c().session().windows.size(), 1u);
  EXPECT_FALSE(s.window().isFullScreen());
  EXPECT_EQ(s.window().size(), QSize(960, 540));

  s.c().stop(false);
  s.prefs().display = screen_key(screens[1]).toStdString();
  s.c().start(true);
  // The preview size depends on its screen: 960 by 540 on the first, 640 by 480 on the second. It
  // is centred in the available area, which may be smaller than the full screen geometry.
  EXPECT_EQ(s.window().size(), QSize(640, 480));
  EXPECT_EQ(s.window().geometry().center(), screens[1]->availableGeometry().center());
}

TEST(Sessions, StartWhileRunningDoesNothing) {
  LogCapture log;
  Session s;
  s.c().start(false);
  BattleWindow* first = s.c().session().windows.at(0);
  const double started = s.c().session().started_at;
  // The clock moves so that a start which wrongly replaced the session would show in started_at.
  // Both a windowed and an automatic start are then tried, since either could overwrite the
  // running session's flags.
  s.clock.t += 10;
  s.c().start(true);
  s.c().start(false, true);
  ASSERT_EQ(s.c().session().windows.size(), 1u);
  EXPECT_EQ(s.c().session().windows[0], first);
  EXPECT_EQ(s.c().session().started_at, started);
  EXPECT_FALSE(s.c().session().started_automatically);
  EXPECT_NE(log.text().find("info:Started manual session on 1 display(s)"), std::string::npos);
}

TEST(Sessions, EveryWindowStartsItsOwnBattle) {
  Session s;
  s.prefs().display = "all";
  s.c().start(false);
  ASSERT_EQ(s.c().session().windows.size(), 2u);
  // Separate seeds are seen through the first ship's position; a difference in one coordinate is
  // enough.
  const Ship& a = *s.window(0).arena()->ships.at(0);
  const Ship& b = *s.window(1).arena()->ships.at(0);
  EXPECT_TRUE(a.x != b.x || a.y != b.y) << "two windows, two seeds";
  // At least 900 steps have been simulated by the time the window shows. The small tolerance
  // absorbs rounding in the summed time.
  EXPECT_GE(s.window(0).arena()->time, 900 * STEP - 1e-9) << "the battle is under way when it shows";
}

// The launcher returns only if the caller asks for it and a manual session was running. The
// cool-down is set in every case, even when there was no session to stop.
TEST(Sessions, StopBringsTheLauncherBackOnlyAfterAManualSession) {
  struct Case {
    const char* what;
    bool session;
    bool automatic;
    bool show;
    bool launcher;
  };
  const Case cases[] = {
      {"manual, from the pause card", true, false, true, true},
      {"manual, dismissed by input", true, false, false, false},
      {"automatic", true, true, true, false},
      {"no session", false, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session s;
    s.prefs().idle_seconds = 90;
    if (k.session) s.c().start(false, k.automatic);
    // A QPointer turns null when its object is destroyed, which lets the test follow the window
    // through its deletion without touching freed memory.
    QPointer<BattleWindow> w = k.session ? s.c().session().windows.at(0) : nullptr;
    s.c().stop(k.show);
    EXPECT_TRUE(s.c().session().windows.empty());
    EXPECT_FALSE(s.c().session().paused);
    EXPECT_EQ(s.c().launcher()->isVisible(), k.launcher);
    EXPECT_DOUBLE_EQ(Seam::cooldown_until(s.c()), s.clock.t + 90);
    if (k.session) {
      ASSERT_TRUE(w);
      EXPECT_FALSE(w->arena()) << "the arena is dropped at once";
      EXPECT_FALSE(w->isVisible());
      // Deferred deletions wait for an event loop, and none is running here, so they are delivered
      // by hand. Until then the window still exists, hidden and without its arena.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_FALSE(w) << "the window is deleted";
    }
  }
}

TEST(Sessions, PauseAndResumeTouchEveryWindow) {
  Session s;
  s.prefs().display = "all";
  s.prefs().exit_on_key = false;  // Shift, held down below, would end the watch
  s.c().start(false);
  for (BattleWindow* w : s.c().session().windows) {
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &shift);
    ASSERT_TRUE(w->held().contains(Qt::Key_Shift));
    ASSERT_TRUE(w->arena()->boost_held);
  }
  s.clock.t += 3;
  s.c().pause();
  const double paused_at = s.c().session().paused_at;
  // Time passes between the two calls, otherwise a second pause that overwrote paused_at would go
  // unnoticed.
  s.clock.t += 3;
  s.c().pause();  // already paused: the fade keeps its start
  EXPECT_EQ(s.c().session().paused_at, paused_at);
  for (BattleWindow* w : s.c().session().windows) {
    // Pausing lets go of everything held, in every window, so a key released during the pause
    // cannot stay stuck after resuming.
    EXPECT_FALSE(w->arena()->boost_held);
    EXPECT_TRUE(w->held().empty());
    EXPECT_EQ(w->hint_at(), paused_at);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
  }
  s.cursor = {400, 300};
  s.c().resume();
  for (BattleWindow* w : s.c().session().windows) {
    EXPECT_EQ(w->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(w->mouse_anchor(), w->told_pointer());  // where the window last saw the pointer, if anywhere
    // Resuming grants the same 0.7 s of grace as losing the helm, counted from now.
    EXPECT_DOUBLE_EQ(w->mouse_exit_after(), s.clock.t + 0.7);
  }
  // The last frame time moves up to the resume, so the paused stretch never counts as a frame gap.
  EXPECT_EQ(Seam::last_frame(s.c()), s.clock.t);
}

// Brought forward (a second start, the tray), the launcher has a control with
// the keyboard: Return and Space work at once. A control the user chose keeps it.
TEST(Sessions, TheLauncherComesForwardWithTheKeyboardOnWatchNow) {
  Session s;
  s.c().show_launcher();
  Launcher& l = *s.c().launcher();
  auto* watch_now = l.findChild<QPushButton*>("primary");
  ASSERT_TRUE(watch_now);
  // focusWidget() names the child that gets the keyboard once the window is active, so the check
  // works even if the offscreen window is not.
  EXPECT_EQ(l.focusWidget(), watch_now);
  auto* fps = l.findChild<QComboBox*>("fps");
  fps->setFocus();
  l.hide();
  s.c().show_launcher();
  EXPECT_EQ(l.focusWidget(), fps);
}

TEST(Sessions, WatchNowFromTheTraySavesAnOpenLauncherFirst) {
  Session s;
  s.c().show_launcher();
  Launcher& l = *s.c().launcher();
  auto* fps = l.findChild<QComboBox*>("fps");
  ASSERT_TRUE(fps);
  // The entry is looked up by its value, 30, so the test does not depend on the order of the list.
  fps->setCurrentIndex(fps->findData(30));
  QAction* watch = s.c().tray_menu()->actions().at(0);
  watch->trigger();
  EXPECT_EQ(s.c().session().windows.size(), 1u);
  EXPECT_FALSE(l.isVisible());
  EXPECT_EQ(s.prefs().fps, 30);
  // A second Settings object reads the same path, which proves that the value reached the disk and
  // not just the preferences in memory.
  EXPECT_EQ(Settings(s.settings.path()).preferences().fps, 30) << "written to the file";
}

TEST(Sessions, TheLaunchersStartButtonsSaveTheFormThenStart) {
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "Window preview" : "Watch now");
    Session s;
    s.c().show_launcher();
    Launcher& l = *s.c().launcher();
    auto* fps = l.findChild<QComboBox*>("fps");
    ASSERT_TRUE(fps);
    fps->setCurrentIndex(fps->findData(30));
    // The buttons are found by their visible text, so a changed label needs changing here too.
    const QString text = windowed ? "Window preview" : "Watch now";
    QPushButton* start = nullptr;
    for (QPushButton* b : l.findChildren<QPushButton*>())
      if (b->text() == text) start = b;
    ASSERT_TRUE(start);
    start->click();
    ASSERT_EQ(s.c().session().windows.size(), 1u);
    EXPECT_EQ(s.window().windowed(), windowed);
    EXPECT_FALSE(s.c().session().started_automatically);
    EXPECT_FALSE(l.isVisible());
    EXPECT_EQ(Settings(s.settings.path()).preferences().fps, 30) << "written to the file";
  }
}

TEST(Sessions, ShowLauncherEndsTheSessionWithoutTheCardRule) {
  LogCapture log;
  Session s;
  // The session is automatic because that is the case in which stop(true) would leave the launcher
  // hidden. show_launcher() has to bring it up regardless.
  s.c().start(false, true);
  s.c().show_launcher();
  EXPECT_TRUE(s.c().session().windows.empty());
  EXPECT_TRUE(s.c().launcher()->isVisible());
  EXPECT_NE(log.text().find("info:Preferences opened; tray icon visible"), std::string::npos);
  s.c().tray()->hide();
  s.c().show_launcher();
  EXPECT_NE(log.text().find("info:Preferences opened; tray icon hidden"), std::string::npos);
}

// ---------------------------------------------------------------- cleanup and tray

TEST(Cleanup, StopsEverythingAndIsHarmlessTwice) {
  Session s;
  // Both timers are started by hand, so finding them inactive afterwards shows that cleanup()
  // stopped them.
  Seam::frame_timer(s.c()).start(1);
  Seam::poll_timer(s.c()).start();
  s.c().start(false);
  s.c().cleanup();
  s.c().cleanup();
  EXPECT_FALSE(Seam::frame_timer(s.c()).isActive());
  EXPECT_FALSE(Seam::poll_timer(s.c()).isActive());
  EXPECT_TRUE(s.c().session().windows.empty());
  EXPECT_FALSE(s.c().launcher()->isVisible());
  EXPECT_FALSE(s.c().worker_running());
  EXPECT_FALSE(Seam::pending_probe(s.c()));
  EXPECT_FALSE(s.c().tray()->isVisible());
  // A late poll must not bring the worker back: after cleanup it returns without submitting a
  // probe.
  s.c().poll();
  EXPECT_FALSE(Seam::pending_probe(s.c())) << "no probe is submitted after shutdown";
  s.idle->open = true;  // the held probe ends on its own; nobody waited for it
}

TEST(Tray, MenuTipVisibilityAndActivation) {
  {
    Session s;
    QSystemTrayIcon* tray = s.c().tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->toolTip(), "Lumarch");
    EXPECT_TRUE(tray->isVisible());
    EXPECT_FALSE(tray->icon().isNull()) << "icon.svg from the asset folder";
    QStringList texts;
    // Separators have no text of their own, so they are written as a bar. One comparison then
    // covers labels, order and grouping.
    for (QAction* a : tray->contextMenu()->actions()) texts << (a->isSeparator() ? "|" : a->text());
    EXPECT_EQ(texts, QStringList({"Watch now", "Preferences", "|", "Quit"}));

    // Single and middle clicks on the icon are ignored; only a double click opens the launcher.
    emit tray->activated(QSystemTrayIcon::Trigger);
    emit tray->activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(s.c().launcher()->isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(s.c().launcher()->isVisible());
    s.c().launcher()->hide();
    tray->contextMenu()->actions().at(1)->trigger();
    EXPECT_TRUE(s.c().launcher()->isVisible());
  }
  lumarch::testing::TempDir dir;
  Settings hidden(dir.path / "settings.json");
  // The preference is switched off before the controller exists, so the icon has to stay hidden
  // from construction on, not merely after a later save.
  hidden.preferences().show_tray_icon = false;
  hidden.save();
  ControllerOptions options;
  // A stub probe keeps this controller, built without the test rig, from asking the real desktop
  // about idle time.
  options.probe = [] { return IdleState{}; };
  Controller c(*qApp, hidden, false, options);
  EXPECT_FALSE(c.tray()->isVisible());
}

// The launcher's save shows or hides the controller's own icon, and never one
// the desktop would not show.
TEST(Tray, TheLaunchersSaveShowsOrHidesTheIcon) {
  for (bool available : {true, false}) {
    SCOPED_TRACE(available ? "a desktop with a tray" : "no tray");
    Session s;
    s.tray_available = available;
    s.c().show_launcher();
    Launcher& l = *s.c().launcher();
    auto* tray_icon = l.findChild<QCheckBox*>("tray_icon");
    ASSERT_TRUE(tray_icon);
    // Both values are saved in turn. Without a tray the icon stays hidden even when wanted; with
    // one it follows the checkbox off and on again.
    for (bool wanted : {false, true}) {
      tray_icon->setChecked(wanted);
      ASSERT_TRUE(l.save());
      EXPECT_EQ(s.c().tray()->isVisible(), wanted && available);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The folder is declared before the application, so it is removed only after the application has
  // been destroyed.
  lumarch::testing::TempDir config{"lumarch-screens"};
  // The screen configuration must be in place before QApplication is constructed, because that is
  // when Qt loads its platform plugin and sets up the screens.
  lumarch::testing::offscreen_screens(config.path / "screens.json");
  qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect.warning=false");
  // One application serves every test, as Qt allows a single instance at a time and the widgets
  // need it to exist.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// A battle started from a command line or a shortcut, ended where the desktop
// shows no tray icon and no automatic mode waits: nothing is left that the user
// could see or reach, so the program ends with it.
TEST(Sessions, WithNothingLeftToSeeOrReachTheProgramEnds) {
  // Only the first case quits. A tray icon or a waiting automatic mode each keep the program alive
  // by themselves, and an automatic battle does so even with neither of them.
  struct Case {
    const char* what;
    bool tray;
    bool idle_enabled;
    bool automatic;
    bool quits;
  };
  const Case cases[] = {
      {"no tray, nothing waiting", false, false, false, true},
      {"a tray icon", true, false, false, false},
      {"automatic mode waiting", false, true, false, false},
      {"an automatic battle", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Session s;
    s.tray_available = c.tray;
    s.prefs().idle_enabled = c.idle_enabled;
    s.c().start(false, c.automatic);
    // The argument false keeps the launcher away. If it came back, the user would have something
    // to see and the rule would not apply.
    s.c().stop(false);
    // No event loop runs here that could be seen to end, so the decision to quit is read from the
    // log.
    EXPECT_EQ(log.text().find("quitting") != std::string::npos, c.quits) << log.text();
  }
}
