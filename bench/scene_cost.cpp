// scene_cost: draws one benchmark scene's frames with the pinned reference
// renderer or today's, for counting their instructions under callgrind
// (bench/instructions.sh), where Google Benchmark's own loop would be counted too:
//
//   scene_cost reference|current|current_one_core[_four_lanes] SCENE WIDTH HEIGHT [ASPECT [FRAMES
//   [fresh|ahead|warm [ready|cold]]]]
//
// "_four_lanes" shades four pixels at a time, as a processor without AVX2 does.
// The scene is simulated and one frame drawn before `measured_frames` draws
// FRAMES more (default 3); only that function is meant to be counted. Prints the
// wall time of the process's first frame and of the frames after it. The first
// frame goes into a fresh buffer, made on its time; with "ahead", into a new
// buffer whose memory was set up before it, as a window's first paint does
// while it fills the window; or, with "warm", into one that has been drawn into
// before, which leaves the renderer's own first-use costs. Today's renderer first
// readies its frame threads as the program does when it starts
// (warm_frame_threads), unless "cold" is given.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "battle/arena.hpp"
#include "raster/band_pool.hpp"
#include "raster/direct_strokes.hpp"
#include "raster/frame_buffer.hpp"
#include "scene_frames.hpp"

namespace {

template <class Frame>
[[gnu::noinline]] void measured_frames(const Frame& frame, cairo_t* ctx, int width, int height, int frames) {
  for (int i = 0; i < frames; ++i) frame(ctx, width, height);
}

enum class Buffer { fresh, ahead, warm };

template <class Frame>
int run(const Frame& frame, int width, int height, int frames, Buffer buffer) {
  if (!frame) return 2;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The buffer a window draws into, made on the first frame's time when fresh.
  auto first = Clock::now();
  cairo_surface_t* surface = lumarch::create_frame_surface(width, height);
  if (buffer == Buffer::ahead) {
    lumarch::set_up_frame_pages(surface);
    first = Clock::now();
  } else if (buffer == Buffer::warm) {
    // A buffer that has been drawn into before: its pages are all in place.
    cairo_surface_flush(surface);
    std::memset(cairo_image_surface_get_data(surface), 0,
                static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * height);
    cairo_surface_mark_dirty(surface);
    lumarch::take_untouched_frame(surface);  // drawn into, if only with zeros
    first = Clock::now();
  }
  cairo_t* ctx = cairo_create(surface);
  frame(ctx, width, height);  // the first frame fills caches and buffers
  cairo_surface_flush(surface);
  const auto start = Clock::now();
  measured_frames(frame, ctx, width, height, frames);
  cairo_surface_flush(surface);
  const auto end = Clock::now();
  cairo_destroy(ctx);
  cairo_surface_destroy(surface);
  std::printf("first frame %.2f ms, then %.2f ms per frame\n", ms(start - first), ms(end - start) / frames);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: scene_cost reference|current|current_one_core[_four_lanes] SCENE WIDTH HEIGHT [ASPECT [FRAMES "
      "[fresh|ahead|warm [ready|cold]]]]\n";
  if (argc < 5) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string renderer = argv[1];
  const std::string scene = argv[2];
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const double aspect = argc > 5 ? std::atof(argv[5]) : 16.0 / 9;
  const int frames = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
  const std::string buffer = argc > 7 ? argv[7] : "fresh";
  const std::string threads = argc > 8 ? argv[8] : "ready";
  if (width < 1 || height < 1 || !(aspect > 0) ||
      (buffer != "fresh" && buffer != "ahead" && buffer != "warm") ||
      (threads != "ready" && threads != "cold")) {
    std::fputs(usage, stderr);
    return 2;
  }
  const auto names = lumarch::bench_scene_names();
  if (std::find(names.begin(), names.end(), scene) == names.end()) {
    std::fprintf(stderr, "scene_cost: no scene \"%s\"\n", scene.c_str());
    return 2;
  }
  const Buffer kind = buffer == "warm" ? Buffer::warm : buffer == "ahead" ? Buffer::ahead : Buffer::fresh;
  try {
    if (renderer == "reference")
      return run(lumarch_ref::bench_scene(scene, aspect), width, height, frames, kind);
    const std::string four = "_four_lanes";
    if (renderer.size() > four.size() && renderer.ends_with(four)) {
      lumarch::DirectStrokes::use_wide_lanes(false);
      renderer.resize(renderer.size() - four.size());
    }
    if (renderer == "current_one_core")
      lumarch::BandPool::frames().use(1);
    else if (renderer != "current") {
      std::fputs(usage, stderr);
      return 2;
    }
    if (threads == "ready") lumarch::warm_frame_threads(width, height);
    return run(lumarch::bench_scene(scene, aspect), width, height, frames, kind);
  } catch (const std::exception& e) {
    // A display shape the battle does not take, for one.
    std::fprintf(stderr, "scene_cost: %s\n", e.what());
    return 2;
  }
}
