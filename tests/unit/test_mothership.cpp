#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// Summons the mothership against fighter 0 placed at (x, y).
Mothership& summon(Arena& a, double x, double y) {
  Ship& veteran = place(a, 0, x, y);
  veteran.rounds_survived = 6;
  a.start_mothership(veteran);
  return *a.mothership;
}

// A mothership ready to attack: in the field, past its entry, not recovering.
Mothership& attacking(Arena& a) {
  keep_only(a, {0, 1, 2, 3});
  Mothership& m = summon(a, 600, 400);
  m.x = m.px = 400;
  m.y = m.py = 360;
  m.angle = m.pa = 0;
  m.age = 10;
  m.reinforcement_clock = 100;
  return m;
}

}  // namespace

TEST(Summoning, EntersAwayFromTheVeteranWithHullByLoad) {
  struct Case {
    double x, y;
    double entry_x, entry_angle, entry_y;
  };
  const Case cases[] = {{1000, 40, -330, 0, 230},
                        {200, 700, 1280 + 330, std::numbers::pi, 720 - 230},
                        {700, 400, -330, 0, 400}};
  for (const auto& c : cases) {
    Arena a(16.0 / 9, 1);
    Mothership& m = summon(a, c.x, c.y);
    EXPECT_EQ(m.x, c.entry_x);
    EXPECT_EQ(m.angle, c.entry_angle);
    EXPECT_EQ(m.y, c.entry_y);
    EXPECT_NEAR(m.hp, 518.4, 1e-9);  // no powers anywhere, tier 0
    EXPECT_EQ(m.max_hp, m.hp);
    EXPECT_EQ(m.shield, 128);
    EXPECT_EQ(m.speed, 94);
    EXPECT_EQ(a.ships[0]->next_hunt_round, 12);
    EXPECT_EQ(m.marked_id, 0);
    EXPECT_EQ(a.stats.motherships, 1);
    for (const auto& f : a.ships) EXPECT_EQ(f->target, m.id);
    EXPECT_FALSE(a.hostile(1, 2));  // the truce
  }

  // Load and fleet terms are capped; the tier follows the veteran's boss victories.
  Arena a(16.0 / 9, 1);
  for (const auto& f : a.ships) f->overdrive = f->aegis = f->swarm = f->spread = 4, f->void_crown = 4;
  a.ships[0]->boss_victories = 5;
  Mothership& m = summon(a, 600, 400);
  EXPECT_EQ(m.hunt_tier, 2);
  EXPECT_NEAR(m.hp, (720 + 22 * 20 + 300) * 1.4, 1e-9);
  EXPECT_NEAR(m.shield, (128 + 6 * 20) * 1.45, 1e-9);
  EXPECT_EQ(m.speed, 110);
  a.start_mothership(*a.ships[1]);  // one at a time
  EXPECT_EQ(a.stats.motherships, 1);
}

TEST(Summoning, TheSixthRoundWonCallsItAndAChampionEveryRound) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {3});
  a.ships[3]->rounds_survived = 6;
  a.new_round();
  ASSERT_TRUE(a.boss_active());
  EXPECT_EQ(a.mothership->challenger_id, 3);
  EXPECT_EQ(a.ships[0]->next_hunt_round, 12);

  Arena b(16.0 / 9, 1);
  keep_only(b, {3});
  Ship& champion = *b.ships[3];
  champion.rounds_survived = 7;
  champion.next_hunt_round = 13;
  champion.boss_victories = 1;
  b.new_round();
  EXPECT_FALSE(b.boss_active());  // not yet at full rank
  keep_only(b, {0});
  champion.overdrive = champion.aegis = champion.swarm = champion.spread = 4;
  b.new_round();
  EXPECT_TRUE(b.boss_active());
  EXPECT_EQ(b.mothership->hunt_tier, 1);
}

TEST(MothershipHunt, ReMarksByRoundsThenKillsThenHull) {
  Arena a(16.0 / 9, 1);
  Mothership& m = attacking(a);
  a.ships[0]->alive = false;  // the marked veteran falls
  a.ships[1]->rounds_survived = 2;
  a.ships[2]->rounds_survived = 2;
  a.ships[2]->kills = 1;
  a.ships[3]->rounds_survived = 2;
  a.ships[3]->kills = 1;
  a.ships[3]->hp = 20;
  a.update_mothership(a.living(), STEP);
  EXPECT_EQ(m.marked_id, 2);
  a.ships[2]->alive = false;
  a.update_mothership(a.living(), STEP);
  EXPECT_EQ(m.marked_id, 3);
}

TEST(MothershipHunt, ReinforcementsComeWhenTheFleetRunsThin) {
  Arena a(16.0 / 9, 1);
  Mothership& m = attacking(a);
  a.ships[3]->alive = false;  // three alive, clock running
  a.update_mothership(a.living(), STEP);
  EXPECT_EQ(a.stats.reinforcements, 0);
  m.reinforcement_clock = 0;
  a.update_mothership(a.living(), STEP);
  EXPECT_EQ(a.stats.reinforcements, 1);
  EXPECT_EQ(a.living().size(), 12u);
  EXPECT_EQ(m.reinforcement_clock, 18);

  keep_only(a, {});  // everyone dead: at once, whatever the clock
  a.update_mothership(a.living(), STEP);
  EXPECT_EQ(a.stats.reinforcements, 2);
}

TEST(MothershipAttacks, HoldFireWhileEnteringNearASideOrRecovering) {
  struct Case {
    double age, x, recovery;
  };
  for (const Case c : {Case{3.9, 400, 0}, Case{10, 79, 0}, Case{10, 1280 - 79, 0}, Case{10, 400, 1}}) {
    Arena a(16.0 / 9, 1);
    Mothership& m = attacking(a);
    m.age = c.age;
    m.x = c.x;
    m.recovery = c.recovery;
    m.volley_clock = m.seeker_clock = m.defense_clock = m.beam_clock = 0;
    a.update_mothership(a.living(), STEP);
    EXPECT_TRUE(a.bolts.empty()) << c.age << " " << c.x;
    EXPECT_EQ(m.beam_phase, BeamPhase::Idle);
  }
  // After 12 s of attack it pauses for recovery, only while the beam is idle.
  Arena a(16.0 / 9, 1);
  Mothership& m = attacking(a);
  m.attack_clock = 0;
  a.update_mothership(a.living(), STEP);
  EXPECT_EQ(m.recovery, 3.6);
  EXPECT_EQ(m.attack_clock, 12);
}

TEST(MothershipAttacks, PointDefenceTakesGuidedBoltsAndLancesClosingIn) {
  Arena a(16.0 / 9, 1);
  Mothership& m = attacking(a);
  m.defense_clock = 0;
  m.volley_clock = m.seeker_clock = m.beam_clock = 100;
  auto incoming = [&](double dx, BoltKind kind, bool guided, double vx) -> Bolt& {
    Bolt& b = a.bolts.emplace_back(m.x + dx, m.y, vx, 0, 1, GREEN);
    b.kind = kind;
    b.guided = guided;
    return b;
  };
  Bolt& missile = incoming(200, BoltKind::Missile, true, -300);
  Bolt& lance = incoming(250, BoltKind::Lance, false, -800);
  Bolt& plain = incoming(100, BoltKind::Bolt, false, -500);
  Bolt& fan = incoming(120, BoltKind::Fan, false, -500);
  Bolt& far = incoming(290, BoltKind::Swarm, true, -300);
  Bolt& leaving = incoming(150, BoltKind::Rift, true, 400);
  a.update_mothership(a.living(), STEP);
  EXPECT_EQ(missile.life, -1);
  EXPECT_EQ(lance.life, -1);
  for (const Bolt* b : {&plain, &fan, &far, &leaving}) EXPECT_GT(b->life, 0);
  EXPECT_EQ(a.stats.boss_intercepts, 2);
  EXPECT_EQ(m.defense_rays.size(), 2u);
  EXPECT_EQ(m.defense_clock, 1.25);
}

TEST(MothershipAttacks, SiegeDoublesSeekersAndWidensVolleys) {
  for (bool siege : {false, true}) {
    Arena a(16.0 / 9, 1);
    Mothership& m = attacking(a);
    if (siege) m.hp = 0.5 * m.max_hp;
    m.volley_clock = m.seeker_clock = 0;
    m.defense_clock = m.beam_clock = 100;
    a.update_mothership(a.living(), STEP);
    int seekers = 0, dread = 0;
    for (const Bolt& b : a.bolts) {
      seekers += b.kind == BoltKind::DreadSeeker;
      dread += b.kind == BoltKind::Dread;
    }
    EXPECT_EQ(seekers, siege ? 4 : 2);
    EXPECT_EQ(dread, siege ? 10 : 6);
    EXPECT_EQ(m.turret_flash, 0.22);
  }
}

TEST(MothershipBeam, ChargesFreezesItsAimFiresOnce) {
  Arena a(16.0 / 9, 1);
  Mothership& m = attacking(a);
  m.volley_clock = m.seeker_clock = m.defense_clock = 100;
  m.beam_clock = 0;
  Ship& prey = *a.ships[0];
  place(a, 0, 800, 360);
  prey.speed = 0;
  a.update_mothership(a.living(), STEP);
  ASSERT_EQ(m.beam_phase, BeamPhase::Charge);

  // Run the charge; in its last 0.45 s the aim must not move even as the prey does.
  double frozen = 0;
  while (m.beam_phase == BeamPhase::Charge) {
    if (m.beam_elapsed >= 1.8 - 0.45 + STEP) {
      if (frozen == 0) frozen = m.beam_angle;
      EXPECT_EQ(m.beam_angle, frozen);
      prey.y += 2;  // sidesteps
    }
    a.update_mothership(a.living(), STEP);
  }
  EXPECT_EQ(m.beam_phase, BeamPhase::Fire);
  prey.y = m.y + std::tan(m.beam_angle) * (prey.x - m.x);  // back on the axis
  prey.hp = 100;
  prey.shield = 0;
  for (int i = 0; i < 80 && m.beam_phase == BeamPhase::Fire; ++i) a.update_mothership(a.living(), STEP);
  EXPECT_EQ(m.beam_phase, BeamPhase::Idle);
  EXPECT_NEAR(prey.hp, 100 - 11, 1e-9);  // hit once per firing
}

TEST(BoltHits, DiscEdgesAreStrict) {
  Arena a(16.0 / 9, 1);
  const Ship& s = place(a, 0, 400, 300);
  for (const auto& [offset, hits] : {std::pair{23.0, false}, std::pair{22.99, true}}) {
    Bolt b(400, 300 + offset, 0, 0, 1, GREEN);
    b.px = 350;
    b.x = 450;
    EXPECT_EQ(a.bolt_hits(b, s), hits) << offset;
  }
  Mothership& m = summon(a, 600, 300);
  m.x = 500;
  m.y = 300;
  m.angle = 0;
  Bolt nose(500 + 105, 300 - 49, 0, 0, 1, GREEN);  // tangent to the nose disc
  nose.px = 500 + 95;
  nose.x = 500 + 115;
  EXPECT_FALSE(a.bolt_hits(nose, m));
  nose.y = nose.py = 300 - 48.9;
  EXPECT_TRUE(a.bolt_hits(nose, m));
}

TEST(MothershipBattle, ASeededBattleSummonsFightsAndDefeatsIt) {
  // Seed 5 summons its first mothership about 1595 s in; the render-mode test
  // draws this battle at 1600 s, while it is in the field.
  Arena a(16.0 / 9, 5);
  int guard = 0;
  while (!a.boss_active() && guard++ < 2000 * 120) a.step(STEP);
  ASSERT_TRUE(a.boss_active());
  EXPECT_LT(a.time, 1600);
  const double summoned = a.time;
  Arena at1600(16.0 / 9, 5);
  steps(at1600, 1600 * 120);
  EXPECT_TRUE(at1600.boss_active()) << "summoned at " << summoned;
  const ShipList alive = a.living();
  ASSERT_GE(alive.size(), 2u);
  EXPECT_FALSE(a.hostile(alive[0]->id, alive[1]->id));
  const int rounds = a.round;
  guard = 0;
  while (a.boss_active() && guard++ < 600 * 120) a.step(STEP);
  EXPECT_FALSE(a.boss_active());
  EXPECT_EQ(a.stats.mothership_kills, 1);
  EXPECT_GT(a.stats.reinforcements + a.stats.boss_seekers, 0);
  EXPECT_GT(a.stats.hazard_kills, 0);
  // The fight goes on among the fighters and rounds are decided again.
  while (a.round == rounds && guard++ < 900 * 120) a.step(STEP);
  EXPECT_GT(a.round, rounds);
}
