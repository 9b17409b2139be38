#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "battle/arena.hpp"

using namespace lumarch;

namespace {

// Number of whole steps an arena has run, from its running clock.
long steps_run(const Arena& a) {
  return std::lround(a.time / STEP);
}

void kill_all_but(Arena& a, std::size_t keep) {
  for (std::size_t i = keep; i < a.ships.size(); ++i) a.ships[i]->alive = false;
}

}  // namespace

TEST(ArenaBuild, StartsRoundOneWithTwelveFightersOutsideTheEdges) {
  Arena a(16.0 / 9, 417);
  EXPECT_EQ(a.w, 1280);
  EXPECT_EQ(a.h, 720);
  EXPECT_EQ(a.round, 1);
  EXPECT_EQ(a.stats.rounds, 1);
  EXPECT_EQ(a.next_id, 12);
  EXPECT_EQ(a.camera_x, 640);
  EXPECT_EQ(a.camera_y, 360);
  EXPECT_EQ(a.stars.size(), 65u);
  EXPECT_EQ(a.rocks.size(), 9u);
  ASSERT_EQ(a.ships.size(), 12u);
  for (int id = 0; id < 12; ++id) {
    const Ship& s = *a.ships[id];
    EXPECT_EQ(s.id, id);
    EXPECT_EQ(s.color, COLORS[id % 4]);
    EXPECT_EQ(s.style, id % 6);
    EXPECT_EQ(s.xp, 0);
    EXPECT_GE(s.speed, 90);
    EXPECT_LE(s.speed, 108);
    const bool outside = s.x < 0 || s.x > a.w || s.y < 0 || s.y > a.h;
    EXPECT_TRUE(outside) << "fighter " << id;
    // Headed inwards: a little flight brings it closer to the centre.
    const double d0 = std::hypot(s.x - a.w / 2, s.y - a.h / 2);
    const double d1 = std::hypot(s.x + s.vx - a.w / 2, s.y + s.vy - a.h / 2);
    EXPECT_LT(d1, d0) << "fighter " << id;
    EXPECT_EQ(a.factions.at(id), s.color);
  }
  EXPECT_EQ(a.alive_colors.size(), 4u);
  for (const auto& star : a.stars) {
    EXPECT_GE(star.depth, 0.3);
    EXPECT_LE(star.depth, 1);
    EXPECT_GE(star.x, 0);
    EXPECT_LE(star.x, a.w);
  }
  for (const auto& rock : a.rocks) {
    EXPECT_GE(rock.radius, 25);
    EXPECT_LE(rock.radius, 74);
    for (double f : rock.factors) {
      EXPECT_GE(f, 0.72);
      EXPECT_LE(f, 1.1);
    }
  }
}

TEST(ArenaBuild, FleetComesInByEdgeAndLane) {
  Arena a(16.0 / 9, 7);
  for (int i = 0; i < 12; ++i) {
    const Ship& s = *a.ships[i];
    const int edge = i % 4, lane = i / 4;
    const double lo = 90 + lane * 52, hi = lo + 18;  // distance beyond the edge
    const double lane_y = a.h * (0.3 + lane * 0.2), lane_x = a.w * (0.34 + lane * 0.16);
    switch (edge) {
      case 0:
        EXPECT_LE(-s.x, hi);
        EXPECT_GE(-s.x, lo);
        EXPECT_NEAR(s.y, lane_y, 10);
        break;
      case 1:
        EXPECT_GE(s.x - a.w, lo);
        EXPECT_LE(s.x - a.w, hi);
        EXPECT_NEAR(s.y, lane_y, 10);
        break;
      case 2:
        EXPECT_GE(-s.y, lo - 5);
        EXPECT_LE(-s.y, hi - 5);
        EXPECT_NEAR(s.x, lane_x, 15);
        break;
      case 3:
        EXPECT_GE(s.y - a.h, lo - 5);
        EXPECT_LE(s.y - a.h, hi - 5);
        EXPECT_NEAR(s.x, lane_x, 15);
        break;
    }
  }
}

TEST(ArenaBuild, SameSeedSameBattleOtherSeedOtherBattle) {
  Arena a(16.0 / 9, 99), b(16.0 / 9, 99), c(16.0 / 9, 100);
  for (int i = 0; i < 600; ++i) {
    a.step(STEP);
    b.step(STEP);
  }
  ASSERT_EQ(a.ships.size(), b.ships.size());
  for (std::size_t i = 0; i < a.ships.size(); ++i) {
    EXPECT_EQ(a.ships[i]->x, b.ships[i]->x);
    EXPECT_EQ(a.ships[i]->y, b.ships[i]->y);
    EXPECT_EQ(a.ships[i]->speed, b.ships[i]->speed);
    EXPECT_EQ(a.ships[i]->angle, b.ships[i]->angle);
  }
  for (std::size_t i = 0; i < a.stars.size(); ++i) EXPECT_EQ(a.stars[i].x, b.stars[i].x);
  EXPECT_EQ(a.stats, b.stats);
  EXPECT_EQ(a.rng.random(), b.rng.random());
  EXPECT_NE(a.stars[0].x, c.stars[0].x);
  EXPECT_NE(a.ships[0]->y, c.ships[0]->y);

  // The three streams of one arena are independent of each other.
  Arena d(16.0 / 9, 5);
  const double r = d.rng.random(), f = d.fx_rng.random(), l = d.loot_rng.random();
  EXPECT_NE(r, f);
  EXPECT_NE(r, l);
  EXPECT_NE(f, l);
}

TEST(ArenaBuild, RejectsImpossibleAspects) {
  EXPECT_THROW(Arena(0.05, 1), std::invalid_argument);
  EXPECT_THROW(Arena(std::nan(""), 1), std::invalid_argument);
  Arena a(16.0 / 9, 1);
  EXPECT_THROW(a.resize(13), std::invalid_argument);
  EXPECT_EQ(a.w, 1280);
}

TEST(ArenaAdvance, RunsWholeStepsAndKeepsTheRemainder) {
  Arena a(16.0 / 9, 1);
  a.advance(0.004);
  a.advance(0.004);
  EXPECT_EQ(steps_run(a), 0);
  a.advance(0.004);
  EXPECT_EQ(steps_run(a), 1);
  EXPECT_NEAR(a.accumulator, 0.012 - STEP, 1e-12);

  Arena b(16.0 / 9, 1);
  b.advance(-1);
  EXPECT_EQ(steps_run(b), 0);
  EXPECT_EQ(b.accumulator, 0);
  b.advance(5);  // clamped to 0.1 s
  EXPECT_EQ(steps_run(b), 12);
  EXPECT_GE(b.accumulator, 0);
  EXPECT_LT(b.accumulator, STEP);
}

TEST(ArenaFleet, RefillsOnlyTheMissingFightersInEdgeAndLaneOrder) {
  Arena a(16.0 / 9, 3);
  kill_all_but(a, 5);
  a.fill_fleet(false);
  ASSERT_EQ(a.ships.size(), 12u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.ships[i]->id, i);
  EXPECT_EQ(a.ships[5]->id, 12);
  EXPECT_EQ(a.ships[11]->id, 18);
  EXPECT_LT(a.ships[5]->x, -90);  // first new one: left edge, lane 0
  EXPECT_GE(a.ships[5]->x, -108);
  EXPECT_LT(a.ships[11]->y, -85 - 52 + 1e-9);  // last new one: top edge, lane 1
  EXPECT_GE(a.ships[11]->y, -85 - 52 - 18);
  for (int i = 5; i < 12; ++i) {
    const double xp = a.ships[i]->xp;
    EXPECT_TRUE(xp == 0 || xp == 4);
  }

  a.fill_fleet(false);  // a full fleet gets nobody new
  EXPECT_EQ(a.next_id, 19);
}

TEST(ArenaFleet, LaterFillsSometimesStartWithExperience) {
  Arena a(16.0 / 9, 11);
  int seasoned = 0, total = 0;
  for (int round = 0; round < 20; ++round) {
    kill_all_but(a, 0);
    a.fill_fleet(false);
    for (const auto& s : a.ships) {
      ++total;
      seasoned += s->xp == 4;
    }
  }
  EXPECT_GT(seasoned, total / 8);
  EXPECT_LT(seasoned, total * 3 / 8);
}

TEST(ArenaResize, ScalesEveryLocationAndNothingElse) {
  Arena a(32.0 / 9, 21);
  ASSERT_EQ(a.w, 2560);
  Ship& s = *a.ships[0];
  s.trail.push({{100, 50, 120, 60}, 2, 0.5});
  s.waypoint_x = 800;
  a.bolts.emplace_back(400, 300, 50, -20, 0, CYAN);
  a.bolts.back().trail.push({380, 310, 0.4});
  a.crystals.emplace_back(1000, 200, 5, 5, GREEN);
  a.crystals.back().start_x = 900;
  a.rings.push_back({600, 100, 0, 1, PINK, 55});
  a.rift_arcs.push_back({10, 20, 30, 40, 0, 0});
  a.fading_trails.push_back({{{{200, 10, 0, 0}, 1, 0.2}}, CYAN, 0});
  a.camera_x = 1000;

  struct Pose {
    double x, y, vx, angle;
  };
  std::vector<Pose> poses;
  for (const auto& f : a.ships) poses.push_back({f->x, f->y, f->vx, f->angle});
  std::vector<double> star_x;
  for (const auto& st : a.stars) star_x.push_back(st.x);
  const Camera prev = a.prev_camera;
  const double zoom = a.zoom;
  Stream untouched = a.rng;

  a.resize(32.0 / 9);  // same shape: nothing at all changes
  EXPECT_EQ(a.ships[0]->x, poses[0].x);
  EXPECT_EQ(a.w, 2560);

  a.resize(16.0 / 9);
  EXPECT_EQ(a.w, 1280);
  EXPECT_EQ(a.h, 720);
  for (std::size_t i = 0; i < a.ships.size(); ++i) {
    EXPECT_DOUBLE_EQ(a.ships[i]->x, poses[i].x / 2);
    EXPECT_DOUBLE_EQ(a.ships[i]->y, poses[i].y);
    EXPECT_EQ(a.ships[i]->vx, poses[i].vx);
    EXPECT_EQ(a.ships[i]->angle, poses[i].angle);
  }
  EXPECT_EQ(s.trail[0].x(0), 50);
  EXPECT_EQ(s.trail[0].x(1), 60);
  EXPECT_EQ(s.trail[0].y(1), 60);
  EXPECT_EQ(s.trail[0].time, 0.5);
  EXPECT_EQ(s.waypoint_x, 400);
  EXPECT_EQ(a.bolts[0].x, 200);
  EXPECT_EQ(a.bolts[0].px, 200);
  EXPECT_EQ(a.bolts[0].vx, 50);
  EXPECT_EQ(a.bolts[0].trail[0].x, 190);
  EXPECT_EQ(a.crystals[0].x, 500);
  EXPECT_EQ(a.crystals[0].start_x, 450);
  EXPECT_EQ(a.rings[0].x, 300);
  EXPECT_EQ(a.rings[0].radius, 55);
  EXPECT_EQ(a.rift_arcs[0].x1, 15);
  EXPECT_EQ(a.fading_trails[0].trail[0].x(0), 100);
  EXPECT_EQ(a.camera_x, 500);
  EXPECT_EQ(a.prev_camera.x, prev.x / 2);
  EXPECT_EQ(a.prev_camera.zoom, prev.zoom);
  EXPECT_EQ(a.zoom, zoom);
  for (std::size_t i = 0; i < a.stars.size(); ++i) EXPECT_DOUBLE_EQ(a.stars[i].x, star_x[i] / 2);

  // The random streams are untouched.
  EXPECT_EQ(a.rng.random(), untouched.random());
}

TEST(ArenaHostility, FollowsSidesTruceAndLastFaction) {
  Arena a(16.0 / 9, 5);
  // ids 0 and 4 are cyan, 1 is green.
  EXPECT_FALSE(a.hostile(4, 4));
  EXPECT_FALSE(a.hostile(0, 4));
  EXPECT_TRUE(a.hostile(0, 1));
  EXPECT_TRUE(a.hostile(0, 99));    // an unknown id has no side
  EXPECT_FALSE(a.hostile(98, 99));  // two unknown ids count as one side

  // The mothership: always an enemy of fighters; fighters hold a truce.
  auto boss = std::make_shared<Mothership>(a.next_id++, 500, 300, 0, PURPLE, 0, 60);
  a.mothership = boss;
  a.boss_ids.insert(boss->id);
  a.factions[boss->id] = PURPLE;
  EXPECT_TRUE(a.hostile(0, boss->id));
  EXPECT_TRUE(a.hostile(boss->id, 1));
  EXPECT_FALSE(a.hostile(0, 1));
  EXPECT_FALSE(a.hostile(boss->id, boss->id));
  const ShipList alive = a.living();
  const ShipList all = a.combatants(alive);
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all.back(), boss);

  boss->alive = false;  // fallen: the truce ends, it no longer fights
  EXPECT_FALSE(a.boss_active());
  EXPECT_EQ(a.combatants(alive).size(), 12u);
  EXPECT_TRUE(a.hostile(0, 1));

  // Two cyan survivors are the last faction: they fight each other.
  for (const auto& s : a.ships) s->alive = s->id == 0 || s->id == 4;
  a.refresh_factions();
  EXPECT_TRUE(a.hostile(0, 4));
}

TEST(ArenaRounds, ADecisionCrownsTheLastFighterAndStartsTheNextRoundAfterThePause) {
  Arena a(16.0 / 9, 8);
  a.step(STEP);
  Ship& winner = *a.ships[3];
  for (const auto& s : a.ships) s->alive = s.get() == &winner;
  winner.shield = 20;
  winner.hp = 5;
  winner.level = 1;
  a.step(STEP);
  ASSERT_TRUE(a.victory_at.has_value());
  EXPECT_EQ(*a.victory_at, a.time);
  EXPECT_EQ(a.victory, winner.id);
  EXPECT_EQ(winner.rounds_survived, 1);
  ASSERT_EQ(a.rings.size(), 1u);
  EXPECT_EQ(a.rings[0].radius, 220);
  EXPECT_EQ(a.rings[0].life, 2.0);
  EXPECT_EQ(a.rings[0].color, winner.color);

  const double decided = *a.victory_at;
  int steps = 0;
  while (a.round == 1) {
    a.step(STEP);
    ++steps;
    ASSERT_LT(steps, 2000);
  }
  EXPECT_GT(a.time - decided, VICTORY_PAUSE);
  EXPECT_LE(a.time - STEP - decided, VICTORY_PAUSE);
  EXPECT_TRUE(steps == 1020 || steps == 1021) << steps;
  EXPECT_EQ(a.stats.rounds, 2);
  EXPECT_EQ(a.round_start, a.time);
  EXPECT_FALSE(a.victory_at.has_value());
  ASSERT_EQ(a.ships.size(), 12u);
  EXPECT_EQ(a.ships[0].get(), &winner);  // carried over, restored
  EXPECT_EQ(winner.hp, 31);
  EXPECT_EQ(winner.shield, 6);
  EXPECT_EQ(winner.upgrade, 1.5);
  EXPECT_EQ(winner.rounds_survived, 1);
  EXPECT_EQ(a.ships[1]->id, 12);
}

TEST(ArenaRounds, ASurvivorWithoutShieldStartsWithThree) {
  Arena a(16.0 / 9, 8);
  kill_all_but(a, 1);
  a.ships[0]->shield = 0;
  a.new_round();
  EXPECT_EQ(a.ships[0]->shield, 3);
  EXPECT_EQ(a.ships[0]->hp, 28);
}

TEST(ArenaRounds, NoWinnerWhenTheLastTwoFallTogether) {
  Arena a(16.0 / 9, 8);
  kill_all_but(a, 2);
  a.step(STEP);
  EXPECT_FALSE(a.victory_at.has_value());
  a.ships[0]->alive = false;
  a.ships[1]->alive = false;
  a.step(STEP);
  ASSERT_TRUE(a.victory_at.has_value());
  EXPECT_FALSE(a.victory.has_value());
  EXPECT_TRUE(a.rings.empty());
  for (int i = 0; i < 1100 && a.round == 1; ++i) a.step(STEP);
  EXPECT_EQ(a.round, 2);
  ASSERT_EQ(a.ships.size(), 12u);
  for (const auto& s : a.ships) EXPECT_GE(s->id, 12);
  EXPECT_FALSE(a.mothership);
}

TEST(ArenaRounds, NewRoundPrunesFactionsToWhatIsStillInPlay) {
  Arena a(16.0 / 9, 8);
  a.bolts.emplace_back(0, 0, 1, 0, 7, CYAN);  // a dead ship's bolt still in flight
  kill_all_but(a, 1);
  a.new_round();
  EXPECT_TRUE(a.factions.contains(0));
  EXPECT_TRUE(a.factions.contains(7));
  EXPECT_FALSE(a.factions.contains(3));
  for (const auto& s : a.ships) EXPECT_TRUE(a.factions.contains(s->id));
}

TEST(ArenaSound, EventsAreQueuedOnlyWhilePilotedAndCapped) {
  Arena a(16.0 / 9, 2);
  const Ship& s = *a.ships[0];
  a.note_sound(SoundKind::Hit, s);
  EXPECT_TRUE(a.audio_events.empty());
  a.player_id = s.id;
  for (int i = 0; i < 130; ++i)
    a.note_sound(i == 129 ? SoundKind::Explosion : SoundKind::Hit, s, a.ships[1].get());
  ASSERT_EQ(a.audio_events.size(), 128u);
  EXPECT_EQ(a.audio_events.back().kind, SoundKind::Explosion);
  EXPECT_EQ(a.audio_events.back().other, a.ships[1]->id);
  EXPECT_EQ(a.audio_events.back().x, s.x);
  EXPECT_EQ(a.player_ship(), a.ships[0]);
  a.ships[0]->alive = false;
  EXPECT_EQ(a.player_ship(), nullptr);
}
