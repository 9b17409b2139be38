/*
 * Feeds sound events from a real Arena through Soundtrack and checks what reaches the mixer: which
 * sample, how loud, how far to the side and with what priority. The mixer is a fake that writes
 * its calls into a list owned by the rig, and the clock is a number the test moves by hand. Tests
 * that feed events first call play(), then push into arena.audio_events, run update() and read the
 * list.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <sstream>

#include "battle/arena.hpp"
#include "shell/audio.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"

namespace fs = std::filesystem;
using namespace lumarch;

namespace {

struct Call {
  std::string what;
  std::string kind = "";
  double gain = 0, pan = 0;
  int priority = 0;
  Call(std::string w, std::string k = "", double g = 0, double p = 0, int pr = 0)
      : what(std::move(w)), kind(std::move(k)), gain(g), pan(p), priority(pr) {}
};

// Records what the director asks of it.
struct RecordingMixer : AudioMixer {
  // Borrowed from the rig, which declares the list before the Soundtrack. Members are destroyed in
  // reverse, so the list is still there if the mixer logs a close on its way out.
  std::vector<Call>* log;
  bool on = false;
  explicit RecordingMixer(std::vector<Call>* l) : log(l) {}
  void play() override {
    on = true;
    log->push_back({"play"});
  }
  void pause() override {
    on = false;
    log->push_back({"pause"});
  }
  void close() override { log->push_back({"close"}); }
  void fade_music() override { log->push_back({"fade"}); }
  void effect(const std::string& kind, double gain, double pan, int priority) override {
    log->push_back({"effect", kind, gain, pan, priority});
  }
  void tick() override {}
  bool active() const override { return on; }
};

struct Rig {
  // The process id keeps parallel test runs apart. Rigs within one process share the folder, so
  // they must not overlap in time.
  fs::path dir = fs::temp_directory_path() / ("lumarch-sound-" + std::to_string(::getpid()));
  Settings settings{dir / "settings.json"};
  std::vector<Call> calls;
  int mixers_made = 0;
  double now = 100;
  Soundtrack sound{settings,
                   [this](double, double) {
                     ++mixers_made;
                     return std::make_unique<RecordingMixer>(&calls);
                   },
                   [this] { return now; }};
  Arena arena{16.0 / 9, 3};
  ShipPtr pilot;

  // Puts the ships on one spot. The events of hear() share that y of 300, so an offset in x is the
  // whole distance.
  Rig() {
    for (const auto& s : arena.ships) {
      s->x = 600;
      s->y = 300;
    }
    pilot = arena.ships[0];
    arena.player_id = pilot->id;
  }
  ~Rig() { fs::remove_all(dir); }

  std::vector<Call> effects() const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.what == "effect") out.push_back(c);
    return out;
  }
  // One event from ship `from` (other party `other`) at x, then an update.
  std::vector<Call> hear(SoundKind kind, int from, double x, int other = -1) {
    // Drops earlier calls, including the "ready" that play() causes, so the result belongs to this
    // event alone. Arena time is not moved, so rate limits carry over from one hear() to the next.
    calls.clear();
    arena.audio_events.push({kind, from, x, 300, other});
    sound.update(arena, pilot);
    return effects();
  }
};

}  // namespace

TEST(Soundtrack, EventsSoundByTheTable) {
  struct Case {
    SoundKind kind;
    bool mine, by_me;
    double distance;
    const char* sample;
    double gain;
    int priority;
  };
  // The fall-off at 360 of 720 units: half the range is left, and 0.5 to the power 1.5 is about
  // 0.354. Another ship's explosion at 0.26 is therefore heard at about 0.092.
  const double near = std::pow(1 - 360.0 / 720, 1.5);
  // An explosion has three levels: the pilot's own, one with the pilot as other party, and one
  // between others. The rows at 2000 are past the 720 range and still expect their full gain.
  const Case cases[] = {
      {SoundKind::Pickup, true, false, 0, "pickup", 0.4, 3},
      {SoundKind::Victory, true, false, 0, "victory", 0.4, 3},
      {SoundKind::Boost, true, false, 0, "boost", 0.32, 3},
      {SoundKind::Boss, false, false, 2000, "boss", 0.3, 4},
      {SoundKind::Beam, false, false, 2000, "beam", 0.3, 4},
      {SoundKind::BossDown, false, false, 2000, "explosion", 0.56, 4},
      {SoundKind::Explosion, true, false, 0, "explosion", 0.58, 4},
      {SoundKind::Explosion, false, true, 360, "explosion", 0.38 * near, 2},
      {SoundKind::Explosion, false, false, 360, "explosion", 0.26 * near, 2},
      {SoundKind::Hit, true, false, 0, "hit", 0.4, 3},
      {SoundKind::Shield, false, true, 360, "shield", 0.19 * near, 0},
      {SoundKind::Hit, false, false, 360, "hit", 0.07 * near, 0},
      {SoundKind::Shot, true, false, 0, "shot", 0.34, 1},
      {SoundKind::Lance, false, false, 360, "lance", 0.11 * near, 0},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case, so no rate limit is left over from the row before.
    Rig r;
    r.sound.play(r.arena);
    const int other_ship = r.arena.ships[1]->id;
    const auto heard = r.hear(c.kind, c.mine ? r.pilot->id : other_ship, r.pilot->x + c.distance,
                              c.by_me ? r.pilot->id : -1);
    ASSERT_EQ(heard.size(), 1u) << name(c.kind);
    EXPECT_EQ(heard[0].kind, c.sample) << name(c.kind);
    EXPECT_NEAR(heard[0].gain, c.gain, 1e-12) << name(c.kind);
    EXPECT_EQ(heard[0].priority, c.priority) << name(c.kind);
  }
}

TEST(Soundtrack, PansFallsOffAndSkipsOthersPrivateEvents) {
  Rig r;
  r.sound.play(r.arena);
  const int other = r.arena.ships[1]->id;
  EXPECT_NEAR(r.hear(SoundKind::Shot, other, r.pilot->x - 325)[0].pan, -0.5, 1e-12);
  EXPECT_TRUE(
      r.hear(SoundKind::Shield, other, r.pilot->x + 2000, r.pilot->id).empty());  // beyond 720: silent
  EXPECT_NEAR(r.hear(SoundKind::Boss, other, r.pilot->x + 2000)[0].pan, 0.75 * 0.4,
              1e-12);  // no fall-off, damped pan
  // The events sit at the pilot's own x, so distance cannot be what silences them.
  for (SoundKind kind : {SoundKind::Pickup, SoundKind::Boost, SoundKind::Ready, SoundKind::Victory})
    EXPECT_TRUE(r.hear(kind, other, r.pilot->x).empty());
}

TEST(Soundtrack, RateLimitsPerKindAndSide) {
  Rig r;
  r.sound.play(r.arena);
  const int other = r.arena.ships[1]->id;
  EXPECT_EQ(r.hear(SoundKind::Shot, r.pilot->id, r.pilot->x).size(), 1u);
  r.arena.time += 0.05;
  EXPECT_TRUE(r.hear(SoundKind::Shot, r.pilot->id, r.pilot->x).empty());  // within 0.07 s
  EXPECT_EQ(r.hear(SoundKind::Shot, other, r.pilot->x + 10).size(), 1u);  // the ambient key is separate
  // Now 0.08 s after the pilot's first shot. The shot refused at 0.05 must not have restarted the
  // 0.07 s window, or only 0.03 s would have passed.
  r.arena.time += 0.03;
  EXPECT_EQ(r.hear(SoundKind::Shot, r.pilot->id, r.pilot->x).size(), 1u);
  // boss_down and explosion both play "explosion" but limit separately.
  EXPECT_EQ(r.hear(SoundKind::BossDown, other, r.pilot->x).size(), 1u);
  EXPECT_EQ(r.hear(SoundKind::Explosion, other, r.pilot->x).size(), 1u);
}

TEST(Soundtrack, ReadyOnlyOnAChangeOfHelmAndEventsDrainedWhileMuted) {
  Rig r;
  r.sound.play(r.arena);
  EXPECT_EQ(r.mixers_made, 1);
  ASSERT_EQ(r.effects().size(), 1u);
  EXPECT_EQ(r.effects()[0].kind, "ready");
  r.calls.clear();
  r.sound.pause();
  r.sound.play(r.arena);  // resuming with the same pilot
  EXPECT_TRUE(r.effects().empty());
  r.sound.handoff();
  r.sound.play(r.arena);  // taking the helm again always goes through a handoff
  EXPECT_EQ(r.effects().size(), 1u);
  EXPECT_EQ(r.mixers_made, 1);

  r.settings.preferences().muted = true;
  r.arena.audio_events.push({SoundKind::Shot, r.pilot->id, 0, 0, -1});
  // Muted, update() still has to empty the queue; events left in it would sound after unmuting.
  r.sound.update(r.arena, r.pilot);
  EXPECT_TRUE(r.arena.audio_events.empty());
  r.settings.preferences().muted = false;
  r.calls.clear();
  r.sound.update(r.arena, r.pilot);
  EXPECT_TRUE(r.effects().empty());  // nothing plays late
}

TEST(Soundtrack, DeathTailThenHandoff) {
  Rig r;
  r.sound.play(r.arena);
  r.pilot->alive = false;
  r.calls.clear();
  r.sound.update(r.arena, r.pilot);
  ASSERT_FALSE(r.calls.empty());
  EXPECT_EQ(r.calls.back().what, "fade");
  ASSERT_TRUE(r.sound.tail_until());
  EXPECT_NEAR(*r.sound.tail_until(), r.now + Soundtrack::DEATH_TAIL, 1e-12);
  // The clock passes 0.5 and then 0.7 s after the death, so the test holds for a tail between
  // these two.
  r.now += 0.5;
  r.sound.tick();
  EXPECT_TRUE(r.sound.tail_until());
  r.now += 0.2;
  r.sound.tick();
  EXPECT_FALSE(r.sound.tail_until());
  EXPECT_EQ(r.calls.back().what, "pause");
  // Handed off: events of that arena are no longer heard.
  r.pilot->alive = true;
  EXPECT_TRUE(r.hear(SoundKind::Shot, r.pilot->id, r.pilot->x).empty());
}

TEST(Soundtrack, AFailedStartIsLoggedOnceAndSilentUntilMuteIsToggled) {
  Rig r;
  std::ostringstream out;
  // The sink writes to the local stream but is added to the shared logger, so it has to be taken
  // off again before the stream goes.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  audio_log()->sinks().push_back(sink);
  int attempts = 0;
  Soundtrack sound(r.settings, [&](double, double) -> std::unique_ptr<AudioMixer> {
    ++attempts;
    throw std::runtime_error("no audio device");
  });
  sound.play(r.arena);
  EXPECT_TRUE(sound.failed());
  EXPECT_EQ(sound.mixer(), nullptr);
  sound.play(r.arena);
  EXPECT_EQ(attempts, 1);  // silent from then on
  EXPECT_NE(out.str().find("Audio unavailable; continuing silently"), std::string::npos);
  EXPECT_NE(out.str().find("no audio device"), std::string::npos);

  sound.toggle_muted();  // muted now, and the failure forgotten
  EXPECT_TRUE(r.settings.preferences().muted);
  // A second Settings on the same path reads what was written to disk, not the value in memory.
  EXPECT_TRUE(Settings(r.settings.path()).preferences().muted);  // saved
  sound.toggle_muted();
  sound.play(r.arena);
  EXPECT_EQ(attempts, 2);
  audio_log()->sinks().pop_back();
}
