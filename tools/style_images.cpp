// style_images: paints the style sheet's images (src/shell/style_images.cpp) at
// build time, with the Qt resource file that compiles them into the program.
//
//   style_images OUTPUT_FOLDER
//
// Writes every image as PNG and "style.qrc", which lists them under the prefix
// the style sheet names.
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>

#include "shell/style_images.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: style_images OUTPUT_FOLDER\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString folder = QFile::decodeName(argv[1]);
  QFile qrc(folder + "/style.qrc");
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "style_images: cannot write %s\n", qPrintable(qrc.fileName()));
    return 1;
  }
  QTextStream out(&qrc);
  out << "<RCC>\n  <qresource prefix=\"" << lumarch::STYLE_IMAGE_PREFIX << "\">\n";
  for (const lumarch::StyleImage& image : lumarch::paint_style_images()) {
    if (!image.image.save(folder + "/" + image.file, "PNG")) {
      std::fprintf(stderr, "style_images: cannot write %s\n", qPrintable(image.file));
      return 1;
    }
    out << "    <file>" << image.file << "</file>\n";
  }
  out << "  </qresource>\n</RCC>\n";
  out.flush();
  return qrc.error() == QFileDevice::NoError ? 0 : 1;
}
