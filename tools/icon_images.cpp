// icon_images: renders the application icon (an SVG file) into the PNG and ICO
// images of the Windows build, which has no SVG support.
//
//   icon_images ICON.svg OUTPUT_FOLDER
//
// Writes icon-16.png … icon-256.png (the sizes Windows asks for: menus, the tray,
// the task bar, Explorer's views) and icon.ico, which holds the same images as
// PNG entries, for the executables' resources.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int SIZES[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// An ICO file: a header, one directory entry per image, then the images as PNG
// data (which every Windows since Vista reads, at every size).
std::string ico_file(const std::vector<std::pair<int, std::string>>& images) {
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // type: icon
  put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& [size, png] : images) {
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));  // 0 means 256
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    put16(out, 1);     // colour planes
    put16(out, 32);    // bits per pixel
    put32(out, static_cast<std::uint32_t>(png.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (const auto& image : images) out += image.second;
  return out;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: icon_images ICON.svg OUTPUT_FOLDER\n");
    return 2;
  }
  // Rendering needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
  if (!svg.isValid()) {
    std::fprintf(stderr, "icon_images: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::filesystem::path folder = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  std::vector<std::pair<int, std::string>> images;
  for (const int size : SIZES) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      svg.render(&painter, QRectF(0, 0, size, size));
    }
    const QString name = QStringLiteral("icon-%1.png").arg(size);
    const std::filesystem::path target = folder / name.toStdString();
    if (!image.save(QString::fromStdString(target.string()), "PNG")) {
      std::fprintf(stderr, "icon_images: cannot write %s\n", target.c_str());
      return 1;
    }
    std::ifstream in(target, std::ios::binary);
    images.emplace_back(size, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  if (!write_file(folder / "icon.ico", ico_file(images))) {
    std::fprintf(stderr, "icon_images: cannot write %s\n", (folder / "icon.ico").c_str());
    return 1;
  }
  return 0;
}
