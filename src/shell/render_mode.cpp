#include "shell/render_mode.hpp"

#include <cairo.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/utf8_text.hpp"
#include "base/whole_file.hpp"
#include "battle/arena.hpp"
#include "battle/layout.hpp"

namespace lumarch {

namespace {

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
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

  std::string png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), append_to_string, &png);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::invalid_argument("Could not write " + path + ": " + cairo_status_to_string(status));
  // Replaced only when whole; the path as given (on Linux its own bytes, which need not be UTF-8).
  if (const auto failure = write_file_whole(path_from_utf8(path), png))
    throw std::invalid_argument("Could not write " + path + ": " + failure->reason);
}

}  // namespace lumarch
