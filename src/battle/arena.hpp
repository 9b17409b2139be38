// One battle world. Its operations are grouped by concern across several
// source files: arena.cpp (build, advance, resize, rounds, fleet), tick.cpp
// (the fixed step), helm.cpp (piloting and sound events), render.cpp (frame).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/random.hpp"
#include "battle/model.hpp"

typedef struct _cairo cairo_t;

namespace lumarch {

class DrawnRows;

using ShipPtr = std::shared_ptr<Ship>;
// Working lists of a step hold shared pointers, so a round change or a fleet
// fill inside the step never frees a ship that a list still points at.
using ShipList = std::vector<ShipPtr>;

struct Pose {
  double x = 0, y = 0, angle = 0;
};

// Signed gap from a point to a polygon (negative inside), the outward normal
// and the nearest point on the outline.
struct Clearance {
  double gap = 0;
  double nx = 1, ny = 0;
  double x = 0, y = 0;
};
Clearance polygon_clearance(double x, double y, std::span<const Vec2> polygon);

// Brightness of a backdrop star of the given depth: one of four levels.
double star_brightness(double depth);

// Indices of the samples a wake keeps: every third of a long history, the last always.
std::vector<std::size_t> thinned_samples(std::size_t count);

// The ship with `id` in `list`, or null.
Ship* find_ship(const ShipList& list, int id);

struct Camera {
  double x = 0, y = 0, zoom = 1;
  bool operator==(const Camera&) const = default;
};

struct ShipPhase;
struct BoltPhase;

class Arena {
 public:
  // `aspect` is the view's width over its height; without a seed the streams
  // are seeded from system entropy. Throws std::invalid_argument for an
  // aspect that is not finite or outside 0.1-12.
  explicit Arena(double aspect = 32.0 / 9.0, std::optional<std::int64_t> seed = std::nullopt);
  // Ships are shared with the working lists; a copy would alias them.
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // ---- life of the arena (arena.cpp)
  void advance(double seconds);
  void resize(double aspect);
  void new_round(bool initial = false);
  void fill_fleet(bool initial = false);
  void refresh_factions();
  bool boss_active() const;
  // Whether `s` is the mothership record (alive or not).
  bool is_boss(const Ship& s) const { return mothership && &s == mothership.get(); }
  bool hostile(int owner, int target) const;
  ShipList combatants(const ShipList& alive) const;
  // Living fighters of `ships`, in list order.
  ShipList living() const;

  // ---- the fixed step (tick.cpp)
  void step(double dt);

  // ---- pilots (pilot.cpp)
  void think(Ship& s, const ShipList& alive);
  double firing_angle(const Ship& s, const Ship& target, double projectile_speed = 550) const;

  // ---- helm and sound events (helm.cpp)
  ShipPtr player_ship() const;
  void note_sound(SoundKind kind, const Ship& ship, const Ship* other = nullptr);
  Vec2 pointer_world(bool interpolated = false) const;
  ShipPtr take_control();
  void release_control();
  void steer_player(Ship& s);
  void aim_player(Ship& s, const ShipList& alive);
  void update_boost(Ship& s, double dt);

  // ---- hull geometry, shared by the simulation and the drawing (hull.cpp)
  Pose position(const Ship& s, double a) const;
  Points local_points(const Ship& s, double x, double y, double angle, std::span<const Vec2> points) const;
  Points ship_points(const Ship& s, double x, double y, double angle) const;
  Points engine_ports(const Ship& s, double x, double y, double angle) const;
  Points engine_tips(const Ship& s, double x, double y, double angle, double t) const;

  // ---- readouts (readouts.cpp)
  void update_health_display(Ship& s, double dt);
  void update_health_display(Mothership& m, double dt);

  // ---- weapons (weapons.cpp)
  void fire_rift(Ship& s, Ship& target);
  void shoot(Ship& s, double aim);
  void fire_fan(Ship& s, double aim);
  void fire_lances(Ship& s, double aim);
  void launch_missiles(Ship& s, const ShipList& alive);
  void chain_rift(Bolt& bolt, Ship& struck, const ShipList& combatants, Ship* owner);
  void add_heat(Ship& s, double amount);

  // ---- damage, shields and destruction (damage.cpp)
  void damage_ship(Ship& s, double damage, Ship* owner, double angle);
  void destroy(Ship& s, Ship* owner);
  void add_impact(double x, double y, double angle, Color color, bool heavy = false);
  void break_hull(const Ship& s);
  void shield_pulse(Ship& s);
  void update_pulses(const ShipList& alive, double dt);
  void update_hull_contacts(const ShipList& alive);

  // ---- salvage (crystals.cpp)
  Crystal& add_crystal(double x, double y, std::optional<Color> color = std::nullopt, bool special = false);
  void absorb_crystal(Ship& s, Crystal& c);
  bool can_collect(const Ship& s, const Crystal& c) const;
  bool available_crystal(const Ship& s, const Crystal& c) const;
  void update_crystals(const ShipList& alive, double dt);

  // ---- asteroid hazards (hazards.cpp)
  void update_asteroids(const ShipList& alive, double dt);
  void spawn_asteroid_wave();
  Asteroid* spawn_asteroid();
  Points asteroid_points(const Asteroid& rock, double x = 0, double y = 0,
                         std::optional<double> age = {}) const;
  bool asteroid_strikes_ship(const Asteroid& rock, const Ship& ship) const;

  // ---- the mothership (mothership.cpp)
  void start_mothership(Ship& veteran);
  void update_mothership(const ShipList& alive, double dt);
  Points boss_points(const Mothership& m, double x, double y, double angle,
                     std::span<const Vec2> points) const;
  std::vector<double> boss_beam_offsets(const Mothership& m) const;
  bool bolt_hits(const Bolt& bolt, const Ship& ship) const;

  // ---- drawing: frame and stroke primitives (render.cpp); none of it writes the arena
  // Draws the frame; `brightness` (0 to 1) scales every colour of it, which
  // over the frame's black is the same picture as drawing it at full
  // brightness and blending that over black at this opacity, without the pass.
  // With `drawn` (begun for this target), the frame clears only what the
  // record says the last one wrote when the target still holds it, and marks
  // what it writes itself; a frame that cannot mark has the record forget.
  void render(cairo_t* ctx, int width, int height, double brightness = 1, DrawnRows* drawn = nullptr) const;
  // `color` at the brightness of the frame being drawn.
  Color lit(Color color) const {
    return {color.r * brightness_, color.g * brightness_, color.b * brightness_};
  }
  // Sets the drawing source to a colour, lit, at an opacity clamped to 0-1.
  void set_color(cairo_t* ctx, Color c, double alpha) const;
  void path(cairo_t* ctx, std::span<const Vec2> points, bool close = false) const;
  // A nonzero fill of the polygons in one colour.
  void fill(cairo_t* ctx, std::span<const Points> polygons, Color color, double alpha) const;
  // The same fill under a linear gradient of one colour from p to q, its
  // opacity running through the stops.
  void fill_faded(cairo_t* ctx, std::span<const Points> polygons, Color color, Vec2 p, Vec2 q,
                  std::span<const GradientStop> stops) const;
  // A stroke of the polyline under a linear gradient of one colour from p to q,
  // its opacity running through the stops.
  void faded(cairo_t* ctx, std::span<const Vec2> points, double width, Color color, Vec2 p, Vec2 q,
             std::span<const GradientStop> stops) const;
  // A disc filled with a radial gradient of one colour from its centre to its
  // rim, its opacity running through the stops.
  void glow(cairo_t* ctx, Vec2 centre, double radius, Color color, std::span<const GradientStop> stops) const;
  void wire(cairo_t* ctx, std::span<const Points> paths, Color color, double alpha = 1, double width = 1,
            bool glow = false, bool close = false) const;
  void draw_trail(cairo_t* ctx, std::span<const BoltTrailSample> history, Color color, double t,
                  double fade = 1, double lifetime = 1.5, double opacity = 0.48, double width = 1) const;
  void background(cairo_t* ctx, double t) const;
  void draw_engine_trails(cairo_t* ctx, double a, double t) const;
  void draw_fading_trails(cairo_t* ctx, double t) const;
  void draw_bolts(cairo_t* ctx, double a, double t) const;

  // ---- ship art (ship_art.cpp)
  void draw_ship(cairo_t* ctx, const Ship& s, double a, double t) const;
  // Whether any of a fighter's art drawn at (x, y) may reach the view.
  bool ship_in_view(cairo_t* ctx, const Ship& s, double x, double y, double a) const;
  void draw_hull_art(cairo_t* ctx, const Ship& s, double x, double y, double heading) const;
  void draw_hull(cairo_t* ctx, const Ship& s, double x, double y, double heading, double t) const;
  void draw_modules(cairo_t* ctx, const Ship& s, double x, double y, double heading, double t) const;
  void draw_muzzle_flashes(cairo_t* ctx, const Ship& s, double x, double y, double heading) const;
  void draw_shield(cairo_t* ctx, const Ship& s, double x, double y, double heading, double t) const;
  void draw_player(cairo_t* ctx, const Ship& s, double a, double t) const;

  // ---- readouts (readouts.cpp)
  void draw_health_bar(cairo_t* ctx, const Ship& s, double x, double y, double a) const;
  void draw_upgrade_bars(cairo_t* ctx, const Ship& s, double x, double y) const;
  void draw_victory(cairo_t* ctx, const Ship& s, double x, double y, double t) const;

  // ---- effects, salvage and asteroid art (effects_art.cpp)
  void effects(cairo_t* ctx, double t) const;
  void draw_crystal(cairo_t* ctx, const Crystal& c, double a, double t) const;
  void draw_crystal_body(cairo_t* ctx, const Crystal& c, double x, double y, double r, double visibility,
                         double t) const;
  void draw_crystal_ribbon(cairo_t* ctx, const Crystal& c, double x, double y, const Ship& collector,
                           double pull, double a) const;
  void draw_asteroids(cairo_t* ctx, double a, double t) const;

  // ---- mothership art (mothership_art.cpp)
  void draw_mothership(cairo_t* ctx, double a, double t) const;

  // Ship-frame points of `s` mapped to the world at the given pose.
  Points local_points(const Ship& s, double x, double y, double angle,
                      std::initializer_list<Vec2> points) const {
    return local_points(s, x, y, angle, std::span<const Vec2>(points.begin(), points.size()));
  }
  // Half-length of a fighter's hull as drawn: the design's extent, widened by a
  // crown when `with_crown`, scaled with the hull.
  double scaled_extent(const Ship& s, bool with_crown) const;
  // The camera as drawn at interpolation factor `a`.
  Camera drawn_camera(double a) const;

  // ---- state
  Stream rng;
  Stream fx_rng;
  Stream loot_rng;
  double w = 0, h = 0;
  double time = 0;
  double accumulator = 0;
  ShipList ships;
  std::deque<Bolt> bolts;  // a deque: hits may add bolts while one is being moved
  std::vector<Crystal> crystals;
  std::vector<Pulse> pulses;
  std::vector<Asteroid> asteroids;
  std::vector<Ring> rings;
  std::vector<Fragment> fragments;
  std::vector<Collapse> collapses;
  std::vector<HitSpark> hit_sparks;
  std::vector<RiftArc> rift_arcs;
  std::vector<FadingTrail> fading_trails;
  std::vector<HullShard> hull_shards;
  std::vector<double> hazard_queue;
  double next_hazard_time = 16.0;
  std::optional<int> player_id;
  Vec2 pointer{0.5, 0.5};
  bool boost_held = false;
  Bounded<SoundEvent, AUDIO_EVENT_CAP> audio_events;
  int next_id = 0;
  std::shared_ptr<Mothership> mothership;
  IdSet boss_ids;
  std::map<int, Color> factions;
  std::vector<Color> alive_colors;
  int round = 0;
  double round_start = 0;
  std::optional<int> victory;
  std::optional<double> victory_at;
  double last_trail = 0;
  double camera_x = 0, camera_y = 0, zoom = 1.0;
  Camera prev_camera;
  Stats stats;
  std::vector<Star> stars;
  std::vector<Rock> rocks;

 private:
  struct Seed {
    std::uint64_t value;
  };
  Arena(double aspect, Seed seed);
  void make_backdrop();
  void decide_round();
  void update_camera(double dt, const ShipList& alive);
  void drop_spent_bolts();
  void expire_effects();
  void sample_trails(const ShipList& alive);

  // How long each band of the last banded frame took to draw: the next frame
  // starts the costliest first. It orders the work only; the picture does not
  // depend on it.
  mutable std::vector<double> band_seconds_;
  mutable double brightness_ = 1;  // of the frame being drawn; only read while its bands draw
};

// Readies every thread that draws frames, the caller's included, by drawing a
// small battle on each: their strokers, scratch and heaps, and the drawing code
// itself, are then in place before a window's first frame, which would
// otherwise pay for them. Their stroke scratch is made ready for frames of
// width x height device pixels, the largest display's. Costs a few
// milliseconds, once per process; later calls return at once. Call it from the
// thread that will draw the frames.
void warm_frame_threads(int width, int height);

// Frames at most this many rows tall (1080 unless set) are drawn whole, on the
// thread that asks for them; taller ones in bands, on the frame threads too.
// Tests draw their small frames in bands by setting it lower.
void set_whole_frame_rows(int rows);
int whole_frame_rows();

}  // namespace lumarch
