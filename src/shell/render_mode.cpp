#include "shell/render_mode.hpp"

#include <cairo.h>

#include <QSaveFile>
#include <QString>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "battle/arena.hpp"
#include "battle/layout.hpp"
#include "shell/qt_paths.hpp"

namespace lumarch {

namespace {

cairo_status_t write_to_save_file(void* closure, const unsigned char* data, unsigned int length) {
  auto* file = static_cast<QSaveFile*>(closure);
  const auto n = static_cast<qint64>(length);
  return file->write(reinterpret_cast<const char*>(data), n) == n ? CAIRO_STATUS_SUCCESS
                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

long long render_steps(double seconds) {
  // seconds / STEP, written as a product so that exact halves stay exact.
  return static_cast<long long>(round_half_even(seconds * 120.0));
}

void check_render_request(long long width, long long height, double seconds) {
  if (width < 320 || width > 16384 || height < 240 || height > 16384 || width * height > 40'000'000)
    throw std::invalid_argument("Choose 320–16384 × 240–16384 pixels, at most 40 million pixels");
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 3600)
    throw std::invalid_argument("Render time must be 0–3600 seconds");
}

void render_file(const std::string& path, long long width, long long height, double seconds,
                 std::int64_t seed) {
  check_render_request(width, height, seconds);

  Arena arena(static_cast<double>(width) / static_cast<double>(height), seed);
  for (long long i = render_steps(seconds); i > 0; --i) arena.step(STEP);

  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)),
      cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::invalid_argument("Not enough memory for a " + std::to_string(width) + " × " +
                                std::to_string(height) + " image");
  {
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> ctx(cairo_create(surface.get()), cairo_destroy);
    arena.render(ctx.get(), static_cast<int>(width), static_cast<int>(height));
  }
  cairo_surface_flush(surface.get());

  // The PNG goes to a temporary file that replaces the target only when whole.
  const QString target = argument_text(path);
  QSaveFile file(target);
  if (!file.open(QIODevice::WriteOnly))
    throw std::invalid_argument("Could not write " + path + ": " + file.errorString().toStdString());
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), write_to_save_file, &file);
  if (status != CAIRO_STATUS_SUCCESS) {
    const std::string reason = file.error() != QFileDevice::NoError ? file.errorString().toStdString()
                                                                    : cairo_status_to_string(status);
    file.cancelWriting();
    throw std::invalid_argument("Could not write " + path + ": " + reason);
  }
  if (!file.commit())
    throw std::invalid_argument("Could not write " + path + ": " + file.errorString().toStdString());
}

}  // namespace lumarch
