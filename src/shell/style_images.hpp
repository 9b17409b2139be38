// The style sheet's images: the lists' and number boxes' arrows and the check
// boxes' tick, each at 1x, 2x and 3x ("NAME.png", "NAME@2x.png", "NAME@3x.png")
// so that they stay sharp on scaled screens, also those plugged in after start.
// They are painted at build time (tools/style_images) and compiled into the
// program as Qt resources under ":/lumarchstyle/", so that nothing is written
// anywhere when the program runs.
#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace lumarch {

inline constexpr const char* STYLE_IMAGE_PREFIX = "/lumarchstyle";
inline constexpr int STYLE_IMAGE_SCALES[] = {1, 2, 3};

// "NAME.png", "NAME@2x.png" or "NAME@3x.png".
QString style_image_file(const char* name, int scale);

struct StyleImage {
  QString file;
  QImage image;
};

// Every image of every mark at every scale.
std::vector<StyleImage> paint_style_images();

}  // namespace lumarch
