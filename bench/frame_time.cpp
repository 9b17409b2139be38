// frame_time: the wall time of drawing one benchmark scene's frame, for putting
// one platform's build beside another's (the Windows build runs it under Wine,
// where Google Benchmark is not built):
//
//   frame_time [SCENE [WIDTH HEIGHT [FRAMES]]]     (default seed417_14s 1920 1080 60)
//
// Prints the median and the fastest frame in milliseconds. The scene is
// simulated once; only the drawing is timed.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene_frames.hpp"

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "seed417_14s";
  const int width = argc > 3 ? std::atoi(argv[2]) : 1920, height = argc > 3 ? std::atoi(argv[3]) : 1080;
  const int frames = argc > 4 ? std::max(1, std::atoi(argv[4])) : 60;
  const lumarch::SceneFrame draw = lumarch::bench_scene(name);
  if (!draw || width < 1 || height < 1) {
    std::fprintf(stderr, "usage: frame_time [SCENE [WIDTH HEIGHT [FRAMES]]]\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  std::vector<double> ms;
  for (int i = 0; i < frames + 3; ++i) {
    cairo_t* ctx = cairo_create(surface);
    const auto start = std::chrono::steady_clock::now();
    draw(ctx, width, height);
    cairo_surface_flush(surface);
    const auto end = std::chrono::steady_clock::now();
    cairo_destroy(ctx);
    if (i >= 3)
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());  // warm-up left out
  }
  cairo_surface_destroy(surface);
  std::sort(ms.begin(), ms.end());
  std::printf("%s %dx%d: median %.2f ms, fastest %.2f ms over %d frames\n", name.c_str(), width, height,
              ms[ms.size() / 2], ms.front(), frames);
  return 0;
}
