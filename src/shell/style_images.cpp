#include "shell/style_images.hpp"

#include <QColor>
#include <QPainter>
#include <QPolygonF>

namespace lumarch {

namespace {

// A mark: one round-capped line through a few points, in logical pixels of an image of `size`.
struct Mark {
  const char* name;
  QSize size;
  QPolygonF line;
  double width;
  QColor colour;
};

QImage paint(const Mark& mark, int scale) {
  QImage image(mark.size * scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(scale, scale);
  painter.setPen(QPen(mark.colour, mark.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(mark.line);
  return image;
}

}  // namespace

QString style_image_file(const char* name, int scale) {
  return QString::fromLatin1(name) + (scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale)) +
         QStringLiteral(".png");
}

std::vector<StyleImage> paint_style_images() {
  const QColor arrow(0xb9, 0xca, 0xd6);      // the text colour
  const QColor arrow_dim(0x6b, 0x81, 0x97);  // disabled, or a number box at the end of its range
  const QColor tick(0x07, 0x12, 0x1c);       // dark on the bright checked box
  const QColor tick_dim(0xa3, 0xb6, 0xc6);   // light on the muted box of a disabled check box

  const QPolygonF down{{1.0, 1.0}, {5.0, 5.0}, {9.0, 1.0}};
  const QPolygonF up{{1.0, 5.0}, {5.0, 1.0}, {9.0, 5.0}};
  const QPolygonF check{{3.2, 7.4}, {5.9, 10.1}, {10.8, 4.2}};

  const Mark marks[] = {
      {"arrow-down", {10, 6}, down, 1.6, arrow}, {"arrow-down-dim", {10, 6}, down, 1.6, arrow_dim},
      {"arrow-up", {10, 6}, up, 1.6, arrow},     {"arrow-up-dim", {10, 6}, up, 1.6, arrow_dim},
      {"check", {14, 14}, check, 2.0, tick},     {"check-dim", {14, 14}, check, 2.0, tick_dim},
  };
  std::vector<StyleImage> images;
  for (const Mark& mark : marks)
    for (int scale : STYLE_IMAGE_SCALES) images.push_back({style_image_file(mark.name, scale), paint(mark, scale)});
  return images;
}

}  // namespace lumarch
