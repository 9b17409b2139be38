// The battle's shared vocabulary: constants, per-rank tables, hull designs,
// entity records, effect entries, event counters and the small math helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <numbers>
#include <vector>

#include "raster/geometry.hpp"

namespace lumarch {

// ---------------------------------------------------------------- basics

// A queue that keeps only its newest N entries.
template <class T, std::size_t N>
class Bounded {
 public:
  static constexpr std::size_t capacity = N;

  void push(T item) {
    items_.push_back(std::move(item));
    if (items_.size() > N) items_.pop_front();
  }
  void clear() { items_.clear(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& back() { return items_.back(); }
  const T& back() const { return items_.back(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const Bounded&) const = default;

 private:
  std::deque<T> items_;
};

// A small set of ship ids kept in insertion order (these sets hold a handful
// of ids at most, so a vector beats a tree).
class IdSet {
 public:
  bool contains(int id) const {
    for (int v : ids_)
      if (v == id) return true;
    return false;
  }
  void insert(int id) {
    if (!contains(id)) ids_.push_back(id);
  }
  void clear() { ids_.clear(); }
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  auto begin() const { return ids_.begin(); }
  auto end() const { return ids_.end(); }
  bool operator==(const IdSet&) const = default;

 private:
  std::vector<int> ids_;
};

// ---------------------------------------------------------------- constants

inline constexpr double STEP = 1.0 / 120.0;
inline constexpr double TAU = 2.0 * std::numbers::pi;
inline constexpr double MAGNET_RADIUS = 155;
inline constexpr double HULL_HEALTH = 28;
inline constexpr double HULL_RANK_HEALTH = 3;
inline constexpr double HULL_RANK_XP = 8;
inline constexpr double VICTORY_PAUSE = 8.5;
inline constexpr double DROP_CHANCE = 0.15;
inline constexpr double SHIELD_CAP = 32;
inline constexpr double FAN_RELOAD = 0.95;
inline constexpr double FAN_WINDUP = 0.28;
inline constexpr double BOOST_DURATION = 2.6;
inline constexpr double BOOST_REFILL = 5.5;
inline constexpr double BOOST_RECOVERY = 0.7;
inline constexpr double HAZARD_RATE = 0.045;
inline constexpr Color HAZARD_WHITE{0.93, 0.96, 1.0};
inline constexpr double HAZARD_QUIET = 18;

inline constexpr int FLEET_SIZE = 12;

// Seconds between a pilot's decisions (and the helm's aim).
inline constexpr double THINK_INTERVAL = 0.075;
// Seconds a rank-up's hexagon shows, a pickup glows, and each weapon's flash lasts.
inline constexpr double UPGRADE_FLASH_SECONDS = 1.7;
inline constexpr double ABSORB_SECONDS = 0.75;
inline constexpr double MUZZLE_FLASH_SECONDS = 0.12;
inline constexpr double FAN_FLASH_SECONDS = 0.28;
inline constexpr double LANCE_FLASH_SECONDS = 0.18;
inline constexpr double SWARM_FLASH_SECONDS = 0.18;
// Seconds between samples of an exhaust trail.
inline constexpr double TRAIL_SAMPLE_SECONDS = 0.025;

// The four faction colours; the index is also a crystal's kind and the power
// a crystal of that colour grants.
inline constexpr std::array<Color, 4> COLORS{{
    {0.05, 0.84, 0.98},  // cyan: overdrive
    {0.1, 0.94, 0.49},   // green: aegis
    {0.6, 0.34, 1.0},    // purple: seeker swarm
    {0.97, 0.24, 0.81},  // pink: plasma fan
}};
inline constexpr Color CYAN = COLORS[0];
inline constexpr Color GREEN = COLORS[1];
inline constexpr Color PURPLE = COLORS[2];
inline constexpr Color PINK = COLORS[3];

// Index of a colour in COLORS, or -1.
int color_index(const Color& c);

inline constexpr std::array<const char*, 4> POWER_FIELDS{"overdrive", "aegis", "swarm", "spread"};
inline constexpr std::array<const char*, 4> POWER_NAMES{"overdrive", "aegis", "seeker_swarm", "plasma_fan"};

using RankTable = std::array<double, 5>;

// Per-rank tables, indexed by rank 0-4 of the power named in the comment.
inline constexpr RankTable LANCE_DAMAGE{0, 2.0, 2.7, 3.4, 4.2};       // overdrive
inline constexpr RankTable LANCE_COOLDOWN{0, 1.15, 0.95, 0.8, 0.65};  // overdrive
inline constexpr RankTable LANCE_SPEED{0, 800, 880, 960, 1040};       // overdrive
inline constexpr RankTable SHIELD_CAPACITY{3, 10, 16, 23, 32};        // aegis
inline constexpr RankTable SHIELD_REGEN{0, 0.55, 0.85, 1.15, 1.5};    // aegis
inline constexpr RankTable PULSE_RADIUS{0, 125, 150, 180, 210};       // aegis
inline constexpr RankTable PULSE_DAMAGE{0, 1.2, 1.8, 2.5, 3.2};       // aegis
inline constexpr RankTable PULSE_COOLDOWN{0, 5.0, 4.2, 3.5, 2.8};     // aegis
inline constexpr RankTable SWARM_COUNT{1, 3, 4, 5, 6};                // swarm
inline constexpr RankTable SWARM_DAMAGE{2.6, 1.4, 1.8, 2.2, 2.6};     // swarm
inline constexpr RankTable SWARM_COOLDOWN{3.0, 2.8, 2.3, 1.95, 1.6};  // swarm
inline constexpr RankTable SWARM_SPEED{335, 355, 385, 420, 455};      // swarm
inline constexpr RankTable SWARM_TURN{2.8, 3.2, 3.6, 4.2, 4.6};       // swarm
inline constexpr RankTable SWARM_BLAST{0, 42, 52, 65, 78};            // swarm
inline constexpr RankTable SWARM_SPLASH{0, 0.8, 1.1, 1.4, 1.8};       // swarm
inline constexpr RankTable FAN_DAMAGE{0, 0.72, 0.78, 0.84, 0.9};      // spread

struct Range {
  double low, high;
};
// Indexed by asteroid size class 0-4.
inline constexpr std::array<Range, 5> ASTEROID_SIZES{{{16, 26}, {34, 50}, {62, 84}, {100, 128}, {150, 190}}};
inline constexpr std::array<Range, 5> ASTEROID_SPEEDS{
    {{190, 270}, {160, 230}, {135, 195}, {105, 155}, {80, 125}}};

// Maximum hull of a fighter of hull level `level`.
inline double max_hull(int level) {
  return HULL_HEALTH + HULL_RANK_HEALTH * level;
}

// ---------------------------------------------------------------- hull designs

struct ShipDesign {
  const char* name;
  std::vector<Vec2> profile;  // upper half, nose to tail, both ends on the axis
  Vec2 engine;                // exhaust port; mirrored when y != 0
  Vec2 mount;                 // missile pod mount, used mirrored too
  Vec2 canopy;                // length and width of the cockpit mark
  std::vector<Vec2> outline;  // full closed outline, built from the profile
  int engine_count() const { return engine.y != 0 ? 2 : 1; }
  double nose() const { return profile.front().x; }
};

// The profile followed by the mirror images of its interior points in reverse.
std::vector<Vec2> mirror_outline(const std::vector<Vec2>& profile);

extern const std::array<ShipDesign, 6> SHIP_DESIGNS;
extern const std::vector<Vec2> MOTHERSHIP_PROFILE;
extern const std::vector<Vec2> MOTHERSHIP_OUTLINE;

// ---------------------------------------------------------------- effect entries

struct ShipTrailSample {
  std::array<double, 4> tips{};  // x0, y0 and, for two-port designs, x1, y1
  int ports = 1;
  double time = 0;
  double x(int port) const { return tips[2 * port]; }
  double y(int port) const { return tips[2 * port + 1]; }
  bool operator==(const ShipTrailSample&) const = default;
};

struct BoltTrailSample {
  double x = 0, y = 0, time = 0;
  bool operator==(const BoltTrailSample&) const = default;
};

// How long the effects without a life of their own last, in seconds.
inline constexpr double RIFT_ARC_SECONDS = 0.65;
inline constexpr double FADING_TRAIL_SECONDS = 1.2;
inline constexpr double COLLAPSE_SECONDS = 3;
inline constexpr double HIT_SPARK_SECONDS = 0.48;
inline constexpr double PULSE_SECONDS = 0.65;

using ShipTrail = Bounded<ShipTrailSample, 72>;
using BoltTrail = Bounded<BoltTrailSample, 24>;

struct Ring {
  double x, y, born, life;
  Color color;
  double radius;
  bool operator==(const Ring&) const = default;
};

struct Fragment {
  double x, y, vx, vy, angle, spin, born, life;
  Color color;
  double size;
  bool operator==(const Fragment&) const = default;
};

struct Collapse {
  double x, y, born, angle;
  bool operator==(const Collapse&) const = default;
};

struct HitSpark {
  double x, y, vx, vy, born;
  Color color;
  bool operator==(const HitSpark&) const = default;
};

struct RiftArc {
  double x0, y0, x1, y1, born;
  int hop;
  bool operator==(const RiftArc&) const = default;
};

struct FadingTrail {
  std::vector<ShipTrailSample> trail;
  Color color;
  double born;
  bool operator==(const FadingTrail&) const = default;
};

struct DefenseRay {
  double x0, y0, x1, y1, born;
  bool operator==(const DefenseRay&) const = default;
};

struct Star {
  double x, y, depth;
  Color color;
  bool operator==(const Star&) const = default;
};

struct Rock {
  double x, y, radius, phase;
  Color color;
  std::array<double, 7> factors;
  bool operator==(const Rock&) const = default;
};

// What a sound event tells the mixer about. Each kind but BossDown plays the
// sample of its name; a fallen mothership plays the explosion.
enum class SoundKind {
  Shot,
  Fan,
  Lance,
  Missile,
  Hit,
  Shield,
  Explosion,
  BossDown,
  Pickup,
  Ready,
  Boost,
  Victory,
  Boss,
  Beam,
};

// The kind's name as the samples and the logs know it: "shot", "boss_down"...
const char* name(SoundKind kind);

struct SoundEvent {
  SoundKind kind = SoundKind::Shot;
  int ship = -1;
  double x = 0, y = 0;
  int other = -1;
  bool operator==(const SoundEvent&) const = default;
};

inline constexpr std::size_t HIT_SPARK_CAP = 96;
inline constexpr std::size_t HULL_SHARD_CAP = 100;
inline constexpr std::size_t AUDIO_EVENT_CAP = 128;

// Cut a capped list to its newest `cap` entries.
template <class List>
void keep_newest(List& list, std::size_t cap) {
  if (list.size() > cap) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(cap));
}

// ---------------------------------------------------------------- records

struct Ship {
  Ship(int id, double x, double y, double angle, Color color, int style, double speed);

  // Identity: the ship's id, its faction's colour, its hull design (an index
  // into SHIP_DESIGNS), whether it still flies, and seconds since it joined.
  int id;
  Color color;
  int style;
  bool alive = true;
  double age = 0;

  // Motion: position, heading, velocity and turn rate; the cruise speed; and
  // what the pilot or the helm asks for, a heading and a throttle on the cruise
  // speed.
  double x, y;
  double angle;
  double vx = 0, vy = 0;
  double omega = 0;
  double speed;
  double command = 0;
  double throttle = 1;
  // The pose at the start of the step, for drawing between steps.
  double px = 0, py = 0, pa = 0;

  // Hull and record: hit points, experience and the hull level it earns, kills,
  // rounds survived, the round from which a mothership may next hunt it, the
  // motherships it has outlived and the void crowns it holds.
  double hp = HULL_HEALTH;
  double xp = 0;
  int level = 0;
  int kills = 0;
  int rounds_survived = 0;
  int next_hunt_round = 6;
  int boss_victories = 0;
  int void_crown = 0;

  // Ranks 0-4 of the four powers, in power order through power_rank().
  int overdrive = 0;
  int aegis = 0;
  int swarm = 0;
  int spread = 0;

  // Weapons and defences: the shield's charge and where the last hit on it
  // came from, heat from firing, and the plasma fan's wind-up (0-1).
  double shield = 3;
  double shield_angle = 0;
  double heat = 0;
  double fan_charge = 0;

  // Boost: its energy (0-1), the wait before it refills, whether it is locked
  // out after running dry, and whether it burned last step.
  double boost_energy = 1;
  double boost_delay = 0;
  bool boost_locked = false;
  bool boost_was_active = false;

  // The pilot's plan: the target (an id, or -1), the current attack run (its
  // time, its turning and the time spent close), and a break-away's waypoint
  // and the arena time it lasts until.
  int target = -1;
  double attack_time = 0;
  double attack_turn = 0;
  double close_time = 0;
  double waypoint_x = 0, waypoint_y = 0;
  double escape_until = 0;

  // Clocks that count down by the step and may run below zero: each action is
  // due once its clock is at or below zero, which then winds it up again (the
  // next decision, the next choice of target, the gun, missiles, rift, lances
  // and aegis pulse).
  double think = 0;
  double retarget = 0;
  double fire = 0;
  double rocket = 4;
  double rift_clock = 0;
  double lance_clock = 0;
  double pulse_clock = 0;

  // Timers that count down to zero and stop there: cooldowns, the vent, the
  // shield's recharge delay, and how long each flash or glow has left.
  double fan_clock = 0;
  double contact_cooldown = 0;
  double impact_clock = 0;
  double vent = 0;
  double recharge_delay = 0;
  double hit = 0;
  double upgrade = 0;
  double absorb = 0;
  double shield_flash = 0;
  double muzzle_flash = 0;
  double lance_flash = 0;
  double swarm_flash = 0;
  double shield_ripple = 0;
  double fan_flash = 0;
  std::array<double, 4> rank_glow{};
  // The colour and direction of the last pickup, for its glow.
  Color absorb_color = CYAN;
  double absorb_angle = 0;

  // Smoothed values, eased each step towards what they show. Most are only
  // drawn; morph (towards the level) also sets the speed and the hit radius,
  // boost_mix the speed, and power_mix[0] where the lances leave the hull.
  double morph = 0;
  double boost_mix = 0;
  std::array<double, 4> power_mix{};
  std::array<double, 4> tier_mix{};
  double veteran_mix = 0;
  double scar_mix = 0;
  double crown_mix = 0;
  double vent_mix = 0;
  double fan_open = 0;
  double rail_charge = 0;
  std::array<double, 3> pod_charge{};
  double health_display = 1;
  double previous_health_display = 1;

  // Exhaust trail samples, for drawing.
  ShipTrail trail;

  bool operator==(const Ship&) const = default;

  // Rank of power i in power order (overdrive, aegis, swarm, spread).
  int power_rank(int i) const;
  int& power_rank(int i);
  const ShipDesign& design() const { return SHIP_DESIGNS[static_cast<std::size_t>(style)]; }
};

enum class BeamPhase { Idle, Charge, Fire };

struct Mothership : Ship {
  using Ship::Ship;

  // The hunt: the fighter it hunts (marked) and the veteran that called it,
  // its tier (0-2), its full hull and its barrier's capacity (the barrier's
  // charge is the ship's shield).
  int marked_id = -1;
  int challenger_id = -1;
  int hunt_tier = 0;
  double max_hp = 560;
  double barrier_capacity = 160;

  // Clocks that count down by the step and may run below zero; each is wound
  // up again when what it times comes due (volleys, seekers, point defence,
  // reinforcements, and the spell of attack before a pause to recover).
  double volley_clock = 3;
  double seeker_clock = 4.5;
  double defense_clock = 0.8;
  double reinforcement_clock = 18;
  double attack_clock = 12;
  // Timers held at zero: the time left recovering (no attacks meanwhile) and
  // the turrets' muzzle flash.
  double recovery = 0;
  double turret_flash = 0;

  // The beam: the clock to its next charge (below zero it waits for the prey
  // to come in front), its phase and the time spent in it, its aim, and the
  // fighters it has struck this firing.
  double beam_clock = 7;
  BeamPhase beam_phase = BeamPhase::Idle;
  double beam_elapsed = 0;
  double beam_angle = 0;
  IdSet beam_struck;

  // The turrets' aims.
  std::array<double, 2> turret_angles{};

  // Point defence rays, kept while they show.
  std::vector<DefenseRay> defense_rays;

  // Kept for drawing: last step's aims, and the siege and recovery mixes
  // (the siege mix also hastens the attacks).
  double previous_beam_angle = 0;
  std::array<double, 2> previous_turrets{};
  double siege_mix = 0;
  double recovery_mix = 0;

  bool operator==(const Mothership&) const = default;
};

enum class BoltKind { Bolt, Fan, Lance, Missile, Swarm, Rift, Dread, DreadSeeker };

struct Bolt {
  Bolt(double x, double y, double vx, double vy, int owner, Color color);

  double x, y;
  double vx, vy;
  int owner;
  Color color;
  double damage = 1;
  double life = 1.8;
  double px = 0, py = 0;
  int target = -1;
  bool guided = false;
  BoltTrail trail;
  double trail_clock = 0;
  BoltKind kind = BoltKind::Bolt;
  int pierce = 1;
  IdSet struck;
  double age = 0;
  int power_level = 0;

  bool operator==(const Bolt&) const = default;
};

struct Crystal {
  Crystal(double x, double y, double vx, double vy, Color color, bool special = false);

  double x, y;
  double vx, vy;
  Color color;
  double age = 0;
  double life = 28;
  double px = 0, py = 0;
  int collector = -1;
  int killed_by = -1;
  double priority_until = 0;
  double pull_age = 0;
  double pull_duration = 0.25;
  double start_x = 0, start_y = 0;
  int kind = 0;
  bool special = false;

  bool operator==(const Crystal&) const = default;
};

struct Asteroid {
  Asteroid(double x, double y, double vx, double vy, double radius, double spin, double phase,
           std::array<double, 9> shape);

  double x, y;
  double vx, vy;
  double radius;
  double spin;
  double phase;
  std::array<double, 9> shape;
  double age = 0;
  double px = 0, py = 0;
  int size_class = 0;
  int direction_class = 0;

  bool operator==(const Asteroid&) const = default;
};

struct Pulse {
  double x = 0, y = 0;
  int owner = -1;
  double born = 0;
  IdSet struck;
  double radius = 165;
  double damage = 2;
  bool operator==(const Pulse&) const = default;
};

struct HullShard {
  std::array<Vec2, 3> points{};
  double x = 0, y = 0;
  double vx = 0, vy = 0;
  double spin = 0;
  double born = 0;
  double life = 0;
  Color color;
  double width = 1;
  bool operator==(const HullShard&) const = default;
};

// ---------------------------------------------------------------- counters

// Event tallies; never read by the simulation itself.
struct Stats {
  long shots = 0;
  long hits = 0;
  long kills = 0;
  long pickups = 0;
  long upgrades = 0;
  long rounds = 0;
  long overdrives = 0;
  long shields = 0;
  long swarms = 0;
  long fans = 0;
  double shield_absorbed = 0;
  long magnetic_captures = 0;
  long breakaways = 0;
  long hazards_spawned = 0;
  long hazard_kills = 0;
  long lances = 0;
  long missiles = 0;
  long splash_hits = 0;
  long pulses = 0;
  long cleared_shots = 0;
  double regenerated = 0;
  long hazard_waves = 0;
  std::array<long, 5> asteroid_sizes{};
  std::array<long, 8> asteroid_directions{};
  std::array<long, 4> power_levels{};
  long death_drops = 0;
  long drop_events = 0;
  long own_pickups = 0;
  long motherships = 0;
  long mothership_kills = 0;
  long reinforcements = 0;
  long crowns = 0;
  long rift_chains = 0;
  long hull_contacts = 0;
  long cooling_cycles = 0;
  long dry_deaths = 0;
  long boss_intercepts = 0;
  long boss_seekers = 0;

  bool operator==(const Stats&) const = default;
};

// ---------------------------------------------------------------- math helpers

// The greater of low and x, then the lesser of that and high (high wins when low > high).
double clamp(double x, double low, double high);
// Smoothstep on x clamped to 0-1.
double ease(double x);
// a - b reduced to [-pi, pi) with a floored remainder.
double angle_delta(double a, double b);
double lerp(double a, double b, double t);
// The vector scaled to length 1; (1, 0) for vectors shorter than 0.00001.
Vec2 unit(double x, double y);

// Approach `target` at rate k over dt: value + (target - value)(1 - e^(-k dt)).
double approach(double value, double target, double rate, double dt);

}  // namespace lumarch
