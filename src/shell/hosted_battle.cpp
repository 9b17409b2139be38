/*
 * Runs a battle in a child of another program's window, driven by two timers that attach() starts.
 * The frame timer advances the arena by the time passed and asks for a repaint; the other asks for
 * the host's size, then resizes the child or ends the battle with host_gone. A paint goes either
 * straight into the window system's image or through a buffer that is scaled and dimmed. Host
 * sizes are device pixels while Qt's geometry is in device-independent units, so they are divided
 * by the pixel ratio before use as geometry.
 */
#include "shell/hosted_battle.hpp"

#include <cairo.h>
#include <spdlog/spdlog.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "battle/arena.hpp"
#include "battle/layout.hpp"
#include "raster/frame_buffer.hpp"
#include "shell/audio.hpp"
#include "shell/host_window.hpp"
#include "shell/log.hpp"
#include "shell/shown_frame.hpp"

namespace lumarch {

namespace {

// A stalled loop (a suspended machine, a busy host) never reaches the battle as time.
constexpr double LONGEST_STEP_SECONDS = 0.1;

// The floor of 1 avoids dividing by a zero height. 1920×1080 gives 1.78, and a strip of 3000×100
// is held at 12 instead of 30.
double aspect_of(QSize size) {
  return std::clamp(size.width() / double(std::max(1, size.height())), 0.1, 12.0);
}

}  // namespace

void HostedBattle::SurfaceRelease::operator()(cairo_surface_t* s) const {
  cairo_surface_destroy(s);
}

HostedBattle::HostedBattle(std::uint64_t host, int fps, double intensity, std::optional<std::int64_t> seed)
    : host_(host), intensity_(std::clamp(intensity, 0.0, 1.0)) {
  // The host's window keeps the keyboard: this one only shows, and reads no input.
  // (Not transparent for input, which Windows makes a layered window, and
  // Windows draws no layered child window before Windows 8.)
  setFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  // The 16:9 shape is provisional: attach() replaces it with the host's.
  arena_ = std::make_unique<Arena>(16.0 / 9.0, seed);

  frame_timer_.setTimerType(Qt::PreciseTimer);
  // The timer takes whole milliseconds: 60 fps gives 16.67, rounded to 17, and the upper limit of
  // 240 fps gives 4.
  frame_timer_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / std::clamp(fps, 1, 240)))));
  connect(&frame_timer_, &QTimer::timeout, this, &HostedBattle::tick);
  host_timer_.setInterval(HOST_CHECK_MS);
  connect(&host_timer_, &QTimer::timeout, this, &HostedBattle::follow_host);
}

HostedBattle::~HostedBattle() {
  // Taken out of the host before Qt's stand-in for it goes.
  if (host_window_) setParent(nullptr);
  delete host_window_;
}

bool HostedBattle::attach() {
  const std::optional<QSize> size = host_window_size(host_);
  if (!size) return false;
  host_window_ = QWindow::fromWinId(static_cast<WId>(host_));
  if (!host_window_) return false;
  setParent(host_window_);
  const double dpr = devicePixelRatio();
  setGeometry(0, 0, std::max(1, static_cast<int>(std::lround(size->width() / dpr))),
              std::max(1, static_cast<int>(std::lround(size->height() / dpr))));
  arena_->resize(aspect_of(*size));
  show();
  // Set just before the timers start, so that the first tick measures from here and not from zero.
  last_frame_ = monotonic_seconds();
  frame_timer_.start();
  host_timer_.start();
  app_log()->info("Drawing a battle in window {:#x}, {}×{} pixels", host_, size->width(), size->height());
  return true;
}

void HostedBattle::follow_host() {
  const std::optional<QSize> size = host_window_size(host_);
  if (!size) {
    // Both timers stop before the signal, so host_gone is not emitted again at the next check and
    // no further tick follows.
    frame_timer_.stop();
    host_timer_.stop();
    app_log()->info("The window {:#x} is gone; the battle in it ends", host_);
    emit host_gone();
    return;
  }
  const double dpr = devicePixelRatio();
  const QSize wanted(std::max(1, static_cast<int>(std::lround(size->width() / dpr))),
                     std::max(1, static_cast<int>(std::lround(size->height() / dpr))));
  // A new geometry leads to resizeEvent, which gives the arena its new shape; an unchanged size is
  // left alone, so the regular check costs no resize.
  if (wanted != QRasterWindow::size()) setGeometry(0, 0, wanted.width(), wanted.height());
}

void HostedBattle::tick() {
  const double now = monotonic_seconds();
  const double delta = std::clamp(now - last_frame_, 0.0, LONGEST_STEP_SECONDS);
  last_frame_ = now;
  arena_->advance(delta);
  update();
}

void HostedBattle::resizeEvent(QResizeEvent* event) {
  QRasterWindow::resizeEvent(event);
  arena_->resize(aspect_of(QRasterWindow::size()));
  surface_.reset();
}

void HostedBattle::paintEvent(QPaintEvent*) {
  const double dpr = devicePixelRatio();
  const PixelSize dims = render_size(width(), height(), dpr);
  QPainter painter(this);
  // The frame can skip scaling only if the render size equals the window in device pixels:
  // 1280×720 at a ratio of 1.5 needs 1920×1080.
  const bool one_to_one =
      dims.width == std::lround(width() * dpr) && dims.height == std::lround(height() * dpr);
  // At the window's own size, straight into the image the window system shows (see shown_frame.hpp).
  const ShownFrame shown = one_to_one ? shown_frame(painter, QSize(dims.width, dims.height)) : ShownFrame{};
  if (shown.surface) {
    // This path has no use for the buffer, so its memory is released. The intensity goes into the
    // rendering itself, as no later step dims the picture.
    surface_.reset();
    drawn_rows_.begin(shown.pixels, shown.serial, dims.width, dims.height);
    cairo_t* ctx = cairo_create(shown.surface);
    arena_->render(ctx, dims.width, dims.height, intensity_, &drawn_rows_);
    cairo_destroy(ctx);
    // Finishing completes the drawing and lets go of the image's pixels while the painter is still
    // active on the window.
    cairo_surface_finish(shown.surface);
    cairo_surface_destroy(shown.surface);
  } else {
    // The buffered frame is painted over the whole window, so the record of rows written in place
    // no longer describes what is there.
    drawn_rows_.forget();
    if (!surface_ || cairo_image_surface_get_width(surface_.get()) != dims.width ||
        cairo_image_surface_get_height(surface_.get()) != dims.height)
      surface_.reset(create_frame_surface(dims.width, dims.height));
    cairo_t* ctx = cairo_create(surface_.get());
    arena_->render(ctx, dims.width, dims.height);
    cairo_destroy(ctx);
    cairo_surface_flush(surface_.get());
    // The QImage shares the surface's memory without copying it: the flush has to come first, and
    // the surface must outlive drawImage.
    const QImage frame(cairo_image_surface_get_data(surface_.get()), dims.width, dims.height,
                       cairo_image_surface_get_stride(surface_.get()), QImage::Format_RGB32);
    // Black below a partly opaque frame does the dimming: at intensity 0.5 a colour value of 200
    // ends near 100.
    painter.fillRect(QRect(QPoint(0, 0), QRasterWindow::size()), Qt::black);
    painter.setOpacity(intensity_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(0, 0, width(), height()), frame);
  }
  painter.end();
  if (!drawn_) {
    drawn_ = true;
    app_log()->info("First frame drawn in window {:#x}", host_);
  }
}

}  // namespace lumarch
