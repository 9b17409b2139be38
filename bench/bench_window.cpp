// One whole frame of a battle window as the program paints it: the battle
// drawn straight into the image the window is painted into (a backing store
// kept between frames, so each frame clears only what the last one drew) and
// the overlay. Offscreen platform, one screen per size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "battle/arena.hpp"
#include "shell/battle_window.hpp"
#include "shell/controller.hpp"
#include "shell/settings.hpp"
#include "support/session_seam.hpp"

using namespace lumarch;

namespace {

QTemporaryDir* folder = nullptr;
QApplication* app = nullptr;
Settings* settings = nullptr;
Controller* controller = nullptr;

void BM_WindowFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  BattleWindow window(*controller, QGuiApplication::primaryScreen(), true);
  window.setMinimumSize(width, height);
  window.resize(width, height);
  // The render mode's busy moment, so the figures compare with the renderer's own benchmarks.
  auto scene = std::make_unique<Arena>(static_cast<double>(width) / height, 417);
  for (int i = 0; i < 1680; ++i) scene->step(STEP);
  lumarch::testing::SessionSeam::set_arena(window, std::move(scene));
  // The window paints into an image of its own size, as the raster backing store does.
  QImage backing(width, height, QImage::Format_RGB32);
  window.render(&backing);
  for (auto _ : state) window.render(&backing);
  // Drawn straight into the image, as into the X11 and Windows backing stores.
  state.counters["in_place"] = window.drew_in_place();
}
// CPU time counts every thread, so the bands drawn off the GUI thread are paid for too.
BENCHMARK(BM_WindowFrame)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir dir;
  folder = &dir;
  const std::string config = (dir.path() + "/screens.json").toStdString();
  std::ofstream(config) << R"({"screens": [{"name": "big", "x": 0, "y": 0, "width": 3840, "height": 2160,
                                            "logicalDpi": 96, "dpr": 1}]})";
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  int qt_argc = 1;
  QApplication application(qt_argc, argv);
  app = &application;
  Settings prefs((dir.path() + "/settings.json").toStdString());
  settings = &prefs;
  ControllerOptions options;
  options.probe = [] { return IdleState{}; };
  Controller c(application, prefs, false, std::move(options));
  lumarch::testing::SessionSeam::stop_timers(c);  // frames come from the benchmark loop, not the frame timer
  controller = &c;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  c.cleanup();
  return 0;
}
