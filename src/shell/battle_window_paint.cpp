// What a battle window paints: the battle through a cairo buffer that shares
// its memory with a QImage, and the drifting prompt and card over it.
#include <cairo.h>

#include <QBackingStore>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "battle/model.hpp"
#include "raster/frame_buffer.hpp"
#include "shell/battle_window.hpp"
#include "shell/controller.hpp"
#include "shell/shown_frame.hpp"

namespace lumarch {

namespace {

constexpr double PAUSED_SCENE_OPACITY = 0.28;
constexpr double SCENE_FADE_SECONDS = 5;
constexpr double CARD_FADE_SECONDS = 2;
constexpr double HELM_CARD_SECONDS = 9;

const QColor PROMPT_PEN(card_colours::PROMPT);
const QColor HEADING_PEN(card_colours::HEADING);
const QColor BODY_PEN(card_colours::BODY);
const QColor PROMO_PEN(card_colours::PROMO);

QFont sans(int points, bool bold = false) {
  QFont f("Sans Serif", points);
  f.setBold(bold);
  return f;
}

QRectF to_qrect(const RectF& r) {
  return {r.x, r.y, r.w, r.h};
}

// The frame's fourth byte is cairo's unused one, anything from 0 to 255. Where
// the window system ignores alpha (X11, Windows) the frame is plain RGB32 and
// copied as it is. A Wayland compositor blends by the alpha of what we present,
// so there the same bytes are taken as premultiplied ARGB and drawn over the
// black that each paint starts with: every colour comes out exactly as drawn
// (black adds nothing) and every presented pixel is opaque.
QImage::Format frame_format() {
  return presented_alpha_counts() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// Each rectangle of a region sent to the window system costs it about as much
// as copying this many pixels more (an X server sent a 4K frame's lit third
// in a hundred rectangles pays three quarters of what the whole window costs
// it)...
constexpr double PIXELS_A_RECTANGLE = 16 * 1024;
// ...so runs of marked tiles in a row of tiles less far apart than that go as one.
constexpr int JOINED_GAP_TILES = static_cast<int>(PIXELS_A_RECTANGLE) / (DrawnRows::TILE * DrawnRows::TILE);

// The pixels (in the window's own coordinates) a region covers.
double area(const QRegion& region) {
  double pixels = 0;
  for (const QRect& r : region) pixels += double(r.width()) * r.height();
  return pixels;
}

// What sending a region costs the window system, in pixels copied.
double sending_cost(const QRegion& region, double dpr) {
  return area(region) * dpr * dpr + region.rectCount() * PIXELS_A_RECTANGLE;
}

// The window's part (in its own coordinates) that the marked tiles of a frame
// drawn in place cover: each row of tiles as a band of runs.
QRegion tiles_region(const DrawnRows& drawn, QSize device_size, double dpr) {
  const std::vector<std::uint8_t> marked = drawn.marked_tiles();
  const int columns = drawn.tile_columns(), rows = drawn.tile_rows();
  // In window coordinates, rounded outwards.
  const auto logical = [&](int device, int limit, bool up) {
    const double v = std::min(device, limit) / dpr;
    return static_cast<int>(up ? std::ceil(v) : std::floor(v));
  };
  QRegion region;
  std::vector<QRect> runs;
  for (int r = 0; r < rows; ++r) {
    const std::uint8_t* row = marked.data() + static_cast<std::size_t>(r) * columns;
    const int top = logical(r * DrawnRows::TILE, device_size.height(), false);
    const int bottom = logical((r + 1) * DrawnRows::TILE, device_size.height(), true);
    runs.clear();
    for (int c = 0; c < columns;) {
      if (!row[c]) {
        ++c;
        continue;
      }
      const int first = c;
      int end = c + 1;  // one past the run's last marked tile
      for (int next = end; next < columns && next - end < JOINED_GAP_TILES; ++next)
        if (row[next]) end = next + 1;
      c = end;
      const int left = logical(first * DrawnRows::TILE, device_size.width(), false);
      const int right = logical(end * DrawnRows::TILE, device_size.width(), true);
      runs.emplace_back(left, top, right - left, bottom - top);
    }
    if (runs.empty()) continue;
    QRegion band;
    band.setRects(runs.data(), static_cast<int>(runs.size()));
    region += band;
  }
  return region;
}

}  // namespace

int heading_point_size(const QString& text, double width, QPaintDevice* device) {
  int size = 16;
  while (size > 10 && QFontMetricsF(sans(size, true), device).horizontalAdvance(text) > width) --size;
  return size;
}

void BattleWindow::drop_buffer() {
  image_.reset();
  surface_.reset();
  render_dimensions_.reset();
}

void BattleWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (arena_) arena_->resize(std::clamp(width() / double(std::max(1, height())), 0.1, 12.0));
  drop_buffer();
}

void BattleWindow::request_frame() {
  if (next_region_.isEmpty()) {
    update();
  } else {
    update(next_region_);
  }
}

void BattleWindow::paintEvent(QPaintEvent* event) {
  if (!arena_) return;
  next_region_ = QRegion();
  const bool timed = controller_.frame_stats() != nullptr;
  const double paint_started = timed ? monotonic_seconds() : 0;

  const Preferences& prefs = controller_.settings().preferences();
  const double intensity = prefs.intensity.value;
  const bool paused = controller_.session().paused;
  const double pause_age = controller_.now() - controller_.session().paused_at;
  // A paused battle stays dimmed, then goes black over the last seconds before the fade limit.
  const double scene_opacity =
      paused ? PAUSED_SCENE_OPACITY *
                   std::clamp((prefs.pause_fade_seconds - pause_age) / SCENE_FADE_SECONDS, 0.0, 1.0)
             : 1.0;
  const double dpr = devicePixelRatioF();
  const PixelSize dims = render_size(width(), height(), dpr);
  const bool one_to_one =
      dims.width == std::lround(width() * dpr) && dims.height == std::lround(height() * dpr);

  QPainter painter(this);
  // Unpaused, at the window's own size, the battle is drawn straight into the
  // image the window system shows, at the intensity: written once, with no
  // buffer of the window's own. A paused scene sways and fades and a frame of
  // another size is scaled, so those are drawn into the buffer and copied.
  ShownFrame shown;
  if (scene_opacity > 0 && !paused && one_to_one && !copy_frames_)
    shown = shown_frame(painter, QSize(dims.width, dims.height));
  drew_in_place_ = shown.surface != nullptr;
  if (!drew_in_place_) {
    drawn_.forget();
    paint_copied_frame(painter, dims, one_to_one, intensity * scene_opacity, timed);
    draw_overlays(painter);
    painter.end();
    if (timed) controller_.frame_stats()->paint(monotonic_seconds() - paint_started);
    return;
  }

  // Whether this paint goes to the screen (not into a grab's image).
  QBackingStore* const store = backingStore();
  const bool on_screen = store && painter.paintEngine()->paintDevice() == store->paintDevice();
  drop_buffer();
  // The image keeps the last frame: only what it drew needs clearing.
  const bool kept = drawn_.begin(shown.pixels, shown.serial, dims.width, dims.height);
  const QRegion cleared = kept ? drawn_region_ : QRegion(rect());
  const double battle_started = timed ? monotonic_seconds() : 0;
  cairo_t* ctx = cairo_create(shown.surface);
  arena_->render(ctx, dims.width, dims.height, intensity, &drawn_);
  cairo_destroy(ctx);
  cairo_surface_finish(shown.surface);
  cairo_surface_destroy(shown.surface);
  if (timed) controller_.frame_stats()->battle(monotonic_seconds() - battle_started, true);

  // The prompt and card go straight into the image too, past the paint's
  // clip: the paint is for the part of the window the frame was expected to
  // change, and the frame is whole wherever it lands.
  painter.end();
  QImage image(static_cast<uchar*>(const_cast<void*>(shown.pixels)), dims.width, dims.height, shown.stride,
               shown.format);
  image.setDevicePixelRatio(dpr);
  image.setDotsPerMeterX(std::lround(logicalDpiX() / 0.0254));
  image.setDotsPerMeterY(std::lround(logicalDpiY() / 0.0254));
  QPainter over(&image);
  draw_overlays(over);
  over.end();

  // Qt sends the window system the paint's part; what else this frame
  // changed is sent just after. The next frame is asked for where this one
  // drew, which it clears.
  drawn_region_ = tiles_region(drawn_, QSize(dims.width, dims.height), dpr);
  const QRegion changed = cleared + drawn_region_;
  if (on_screen) {
    if (const QRegion rest = changed - event->region(); !rest.isEmpty()) send_after_paint(rest);
    // Where the frame lit so much of the window, in so many pieces, that all
    // of it costs less to send, the next frame is asked for all of it.
    if (sending_cost(drawn_region_, dpr) < sending_cost(QRegion(rect()), dpr)) next_region_ = drawn_region_;
    if (timed)
      controller_.frame_stats()->sent(area(event->region().united(changed).intersected(rect())) /
                                      (double(width()) * height()));
  }
  if (timed) controller_.frame_stats()->paint(monotonic_seconds() - paint_started);
}

void BattleWindow::send_after_paint(const QRegion& region) {
  // Once Qt has sent its part: flushing from within the paint would send
  // the window system pixels Qt has not finished with.
  unsent_ += region;
  if (unsent_ != region) return;  // already on its way
  QMetaObject::invokeMethod(
      this,
      [this] {
        const QRegion region = std::exchange(unsent_, QRegion());
        if (QBackingStore* store = backingStore(); store && isVisible() && windowHandle())
          store->flush(region, windowHandle());
      },
      Qt::QueuedConnection);
}

void BattleWindow::draw_overlays(QPainter& painter) {
  const Preferences& prefs = controller_.settings().preferences();
  painter.setOpacity(prefs.intensity.value);
  if (!controller_.session().paused && !arena_->player_ship()) {
    draw_wandering_button(painter);
  } else {
    pause_button_.reset();
  }
  draw_controls(painter);
}

void BattleWindow::paint_copied_frame(QPainter& painter, PixelSize dims, bool one_to_one, double opacity,
                                      bool timed) {
  // A new buffer's memory is set up on a thread of its own while this one
  // fills the window, whose own buffer is often just as new.
  double making_seconds = 0;
  std::jthread buffer_pages;
  if (opacity > 0 && dims != render_dimensions_) {
    const double made_from = timed ? monotonic_seconds() : 0;
    image_.reset();
    surface_.reset(create_frame_surface(dims.width, dims.height));
    image_.emplace(cairo_image_surface_get_data(surface_.get()), dims.width, dims.height,
                   cairo_image_surface_get_stride(surface_.get()), frame_format());
    render_dimensions_ = dims;
    try {
      buffer_pages = std::jthread(set_up_frame_pages, surface_.get());
    } catch (const std::system_error&) {
      // Without a thread the first frame sets the memory up as it draws.
    }
    if (timed) making_seconds = monotonic_seconds() - made_from;
  }

  painter.fillRect(rect(), QColor("#000000"));
  if (opacity <= 0) return;

  // The battle frame's time: its buffer's making, any wait for its memory
  // beyond the fill, and its drawing.
  const double battle_started = timed ? monotonic_seconds() : 0;
  if (buffer_pages.joinable()) buffer_pages.join();
  cairo_t* ctx = cairo_create(surface_.get());
  arena_->render(ctx, dims.width, dims.height);
  cairo_destroy(ctx);
  cairo_surface_flush(surface_.get());
  if (timed) controller_.frame_stats()->battle(making_seconds + monotonic_seconds() - battle_started, false);

  const bool paused = controller_.session().paused;
  const double pause_age = controller_.now() - controller_.session().paused_at;
  painter.save();
  painter.setOpacity(opacity);
  QRectF scene = rect();
  if (paused) scene.translate(8 * std::sin(0.09 * pause_age), 6 * std::sin(0.07 * pause_age));
  const double dpr = devicePixelRatioF();
  if (one_to_one && !paused) {
    // Already the window's device size: a plain copy, no filtering.
    image_->setDevicePixelRatio(dpr);
    painter.drawImage(QPointF(0, 0), *image_);
  } else {
    image_->setDevicePixelRatio(1);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(scene, *image_);
  }
  painter.restore();
}

void BattleWindow::mark_overlay(QPainter& painter, const QRectF& area) {
  if (!drew_in_place_) return;
  // Text is drawn within its rectangle; a pixel more for its antialiasing.
  const QRect device = painter.deviceTransform().mapRect(area).toAlignedRect().adjusted(-2, -2, 2, 2);
  drawn_.mark_box(device.left(), device.top(), device.right(), device.bottom());
}

void BattleWindow::draw_wandering_button(QPainter& painter) {
  const Preferences& prefs = controller_.settings().preferences();
  const QRectF button =
      to_qrect(wandering_button(width(), height(), controller_.now() - controller_.session().started_at));
  pause_button_ = button;
  mark_overlay(painter, button);
  // Where the tick found the pointer: asking the window system again costs a round trip.
  const QPoint pointer = ticked_pointer_ ? *ticked_pointer_ : controller_.cursor_pos();
  const bool hovered = button.contains(QPointF(mapFromGlobal(pointer)));

  // The prompt is laid out once (shaping and wrapping it cost a tenth of a
  // millisecond a frame), then centred in the button as it wanders.
  const QString text = controller_.playable() ? "Press spacebar to play!" : "Press spacebar or esc to pause";
  const QFont font = sans(11);
  if (prompt_.text() != text || prompt_.textWidth() != button.width() || prompt_font_ != font) {
    prompt_ = QStaticText(text);
    prompt_.setTextWidth(button.width());
    prompt_.setTextOption(QTextOption(Qt::AlignHCenter));
    prompt_.prepare(QTransform(), font);
    prompt_font_ = font;
  }
  painter.save();
  painter.setOpacity(prefs.intensity.value * (0.65 + 0.2 * hover_mix_));
  painter.setPen(PROMPT_PEN);
  painter.setFont(font);
  painter.drawStaticText(
      QPointF(button.left(), button.top() + (button.height() - prompt_.size().height()) / 2), prompt_);
  painter.restore();

  // In full screen with click-to-exit on, a click ends the session, so the prompt is no button there.
  const bool clickable = windowed_ || !prefs.exit_on_mouse_button;
  const Qt::CursorShape shape = hovered && clickable ? Qt::PointingHandCursor : Qt::BlankCursor;
  if (cursor().shape() != shape) setCursor(shape);
}

void BattleWindow::draw_controls(QPainter& painter) {
  const Preferences& prefs = controller_.settings().preferences();
  const double now = controller_.now();
  const bool paused = controller_.session().paused;
  const double age = now - hint_at_;
  const double limit = paused ? prefs.pause_fade_seconds : HELM_CARD_SECONDS;
  const double card_opacity = std::clamp((limit - age) / CARD_FADE_SECONDS, 0.0, 1.0);

  mute_rect_.reset();
  purchase_rect_.reset();
  if (!paused && !arena_->player_ship()) return;
  if (card_opacity <= 0) return;

  const bool promo = paused && !controller_.playable();
  const QRectF rect =
      to_qrect(card_rect(width(), height(), now - controller_.session().started_at, paused, promo));
  mark_overlay(painter, rect);
  painter.save();
  painter.setOpacity(card_opacity * prefs.intensity.value);
  const QRectF text_area = rect.adjusted(20, 14, -20, -12);

  const QString heading = paused ? "PAUSED" : "YOU HAVE THE HELM";
  painter.setFont(sans(heading_point_size(heading, text_area.width(), this), true));
  painter.setPen(HEADING_PEN);
  painter.drawText(text_area, Qt::AlignHCenter | Qt::AlignTop, heading);

  const QString body = paused ? "SPACE  Resume\nESC  Exit & erase this session"
                              : "MOUSE  Steer  ·  CLICK / SHIFT  Boost\n"
                                "Auto fire  ·  SPACE  Autopilot  ·  ESC  Pause";
  painter.setFont(sans(10));
  painter.setPen(BODY_PEN);
  painter.drawText(text_area.adjusted(0, 35, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, body);

  if (paused && controller_.playable()) {
    mute_rect_ = QRectF(rect.left() + 20, rect.top() + rect.height() - 66, rect.width() - 40, 38);
    painter.setPen(HEADING_PEN);
    painter.drawText(*mute_rect_, Qt::AlignCenter, QString("M  Sound: ") + (prefs.muted ? "OFF" : "ON"));
  } else if (promo) {
    const bool compact = rect.height() < 260;
    const double line_top = rect.top() + (compact ? 100 : 124);
    painter.setFont(sans(12, true));
    painter.setPen(PROMO_PEN);
    painter.drawText(QRectF(rect.left() + 12, line_top, rect.width() - 24, 26), Qt::AlignCenter,
                     "PLAYABLE Lumarch!");
    painter.setFont(sans(10));
    painter.setPen(BODY_PEN);
    painter.drawText(QRectF(rect.left() + 12, line_top + 28, rect.width() - 24, 24), Qt::AlignCenter,
                     "Skyreach. Only $4.99 USD.");
    purchase_rect_ = QRectF(rect.left() + 20, line_top + 58, rect.width() - 40, 36);
    painter.setPen(HEADING_PEN);
    painter.drawText(*purchase_rect_, Qt::AlignCenter,
                     controller_.store_url().empty() ? "Coming to Steam" : "Get it on Steam");
  }
  painter.restore();
}

}  // namespace lumarch
