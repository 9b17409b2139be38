// The benchmark scenes, each a ready arena that draws itself into a cairo
// context of any size. The same source is built against today's battle library
// (namespace lumarch) and against the pinned reference (namespace lumarch_ref).
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace lumarch {
using SceneFrame = std::function<void(cairo_t*, int width, int height)>;
// Names of the scenes, busiest fighter frames first.
std::vector<std::string> bench_scene_names();
// The scene called `name`, simulated up to its moment in a 16:9 world, or one of
// the given shape (width over height); empty for an unknown name.
SceneFrame bench_scene(const std::string& name);
SceneFrame bench_scene(const std::string& name, double aspect);
// An ordinary battle of the given seed at the given moment, in a 16:9 world
// that takes the shape of each frame it draws, as a window's does.
SceneFrame seeded_scene(long long seed, double seconds);

// Displays of other shapes than 16:9, each buffer with the world shape it shows:
// a window under fractional scaling shows its logical shape in a buffer that is
// rounded to whole pixels.
struct DisplayShape {
  const char* name;
  int width, height;
  double aspect;
};
inline constexpr DisplayShape DISPLAY_SHAPES[] = {
    {"ultrawide", 2560, 1080, 2560.0 / 1080},
    {"ultrawide_qhd", 3440, 1440, 3440.0 / 1440},
    {"window_at_125", 1708, 960, 1366.0 / 768},
    {"portrait", 1080, 1920, 1080.0 / 1920},
};
}  // namespace lumarch

namespace lumarch_ref {
using SceneFrame = std::function<void(cairo_t*, int width, int height)>;
std::vector<std::string> bench_scene_names();
SceneFrame bench_scene(const std::string& name);
SceneFrame bench_scene(const std::string& name, double aspect);
SceneFrame seeded_scene(long long seed, double seconds);
}  // namespace lumarch_ref
