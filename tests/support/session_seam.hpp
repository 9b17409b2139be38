// The one place where tests (and the window benchmark) reach past the public
// interface of the session: the controller's frame and poll timers, its frame
// deadline and automatic-start cool-down, the idle probe in flight, a window
// added to a running session, and a window's card time and battle. Time-driven
// tests drive ticks and polls themselves through it, without sleeping.
#pragma once

#include <QTimer>
#include <memory>

#include "shell/battle_window.hpp"
#include "shell/controller.hpp"

namespace lumarch::testing {

struct SessionSeam {
  static QTimer& frame_timer(Controller& c) { return c.frame_timer_; }
  static QTimer& poll_timer(Controller& c) { return c.poll_timer_; }
  // Ticks and polls then come only when the test calls them.
  static void stop_timers(Controller& c) {
    c.frame_timer_.stop();
    c.poll_timer_.stop();
  }

  static double last_frame(const Controller& c) { return c.last_frame_; }
  static double frame_deadline(const Controller& c) { return c.frame_deadline_; }
  static void set_frame_deadline(Controller& c, double t) { c.frame_deadline_ = t; }
  static double cooldown_until(const Controller& c) { return c.cooldown_until_; }
  static void set_cooldown_until(Controller& c, double t) { c.cooldown_until_ = t; }

  // The idle probe submitted and not yet collected by a poll; null when none is.
  static const IdleWorker::JobPtr& pending_probe(const Controller& c) { return c.probe_; }

  // Adds a window the test built to the running session, as if the session had opened it.
  static void add_window(Controller& c, BattleWindow* w) { c.session_.windows.push_back(w); }

  // Moves the card's last showing to `t`: long ago, and the card has faded.
  static void set_hint_at(BattleWindow& w, double t) { w.hint_at_ = t; }
  // Has the window draw every frame into its own buffer and copy it, as it
  // does where it cannot draw into the window system's image: the picture
  // that drawing in place must match.
  static void set_copy_frames(BattleWindow& w, bool copy) { w.copy_frames_ = copy; }
  // What the window's last frame drawn in place wrote.
  static const DrawnRows& drawn(const BattleWindow& w) { return w.drawn_; }
  // The part of the window its next frame is asked for; empty: all of it.
  static const QRegion& next_region(const BattleWindow& w) { return w.next_region_; }
  // Puts `arena` in the window in place of its own battle (a fixed scene).
  static void set_arena(BattleWindow& w, std::unique_ptr<Arena> arena) { w.arena_ = std::move(arena); }
};

}  // namespace lumarch::testing
