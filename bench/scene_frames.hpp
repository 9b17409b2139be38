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
// The scene called `name`, simulated up to its moment; empty for an unknown name.
SceneFrame bench_scene(const std::string& name);
}  // namespace lumarch

namespace lumarch_ref {
using SceneFrame = std::function<void(cairo_t*, int width, int height)>;
std::vector<std::string> bench_scene_names();
SceneFrame bench_scene(const std::string& name);
}  // namespace lumarch_ref
