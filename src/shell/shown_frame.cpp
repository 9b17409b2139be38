#include "shell/shown_frame.hpp"

#include <cairo.h>

#include <QGuiApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>

namespace lumarch {

bool presented_alpha_counts() {
  static const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  return wayland;
}

ShownFrame shown_frame(QPainter& painter, QSize device_size) {
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || device_size.isEmpty()) return {};
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return {};
  auto* image = static_cast<QImage*>(device);
  // Drawn as cairo's ARGB32 from opaque black, every pixel of the frame is
  // opaque, which makes it as right an RGB32 image (fourth byte 0xff) as a
  // premultiplied one (the xcb backing store's, even for an opaque window).
  if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
    return {};
  // A Wayland compositor takes what it is given by its alpha and keeps buffers
  // of its own; there the window keeps to its copy.
  if (presented_alpha_counts()) return {};

  // The window's place in the image: a whole-pixel offset and no more than
  // the device pixel ratio's scale, which the frame's size already has.
  const QTransform t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale) return {};
  const double dx = t.dx(), dy = t.dy();
  if (dx != std::round(dx) || dy != std::round(dy)) return {};
  const QRect placed(QPoint(static_cast<int>(dx), static_cast<int>(dy)), device_size);
  if (!image->rect().contains(placed)) return {};

  // QImage's rows are whole 32-bit words apart, which is all cairo asks of a stride.
  const int stride = static_cast<int>(image->bytesPerLine());
  unsigned char* origin = image->bits() + static_cast<qsizetype>(placed.top()) * stride + placed.left() * 4;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      origin, CAIRO_FORMAT_ARGB32, device_size.width(), device_size.height(), stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return {};
  }
  // A QImage's cache key is its data's serial number and a count of its
  // detaches; only the serial names the image.
  return {surface, origin, image->cacheKey() >> 32, stride, image->format()};
}

}  // namespace lumarch
