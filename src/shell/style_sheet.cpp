#include "shell/style_sheet.hpp"

#include <QApplication>
#include <QStringList>

#include "shell/style_images.hpp"

// Outside any namespace, as Qt's resource macro asks.
static void init_style_resources() {
  Q_INIT_RESOURCE(lumarch_style);
}

namespace lumarch {

namespace {

// The style sheet's value for an image: every scale, for Qt to pick from.
QString image(const char* name) {
  QStringList urls;
  for (int scale : STYLE_IMAGE_SCALES)
    urls << QStringLiteral("url(\":%1/%2\")").arg(QLatin1String(STYLE_IMAGE_PREFIX), style_image_file(name, scale));
  return urls.join(QStringLiteral(", "));
}

}  // namespace

QString application_style_sheet() {
  const QString sheet = QStringLiteral(
      "QWidget { background: #080d15; color: #b9cad6; font-size: 14px; }\n"
      "QScrollArea { border: none; }\n"
      "QLabel#title { font-size: 46px; font-weight: 800; color: #ddf8fc; }\n"
      "QLabel#eyebrow { color: #56c8d3; font-size: 11px; letter-spacing: 2px; }\n"
      "QLabel#note { color: #8494a9; font-size: 12px; }\n"
      "QPushButton { background: #152333; border: 1px solid #2c4155; border-radius: 8px;"
      " padding: 12px 18px; }\n"
      "QPushButton:hover { background: #203447; border-color: #69d2db; }\n"
      "QPushButton#primary { background: #83e1e8; color: #07121c; font-weight: bold; }\n"
      "QComboBox, QSpinBox { background: #111d2a; border: 1px solid #2c4155; border-radius: 5px;"
      " padding: 7px; }\n"
      // Focus shows which control the mouse wheel turns.
      "QComboBox:focus, QSpinBox:focus { border-color: #69d2db; }\n"
      "QComboBox:disabled, QSpinBox:disabled { color: #5f7084; border-color: #1f2e3d; }\n"
      // Styled lists and number boxes otherwise get the platform's square buttons, drawn over the
      // rounded border and without arrows; these sit inside the border and draw only an arrow.
      "QComboBox::drop-down { subcontrol-origin: content; subcontrol-position: center right;"
      " width: 14px; border: none; }\n"
      "QComboBox::down-arrow { image: %1; width: 10px; height: 6px; }\n"
      "QComboBox::down-arrow:disabled { image: %2; }\n"
      "QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: padding; width: 26px;"
      " border: none; }\n"
      "QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 4px; }\n"
      "QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 4px; }\n"
      "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #1a2a3b; }\n"
      "QSpinBox::up-button:pressed, QSpinBox::down-button:pressed { background: #223649; }\n"
      "QSpinBox::up-arrow { image: %3; width: 10px; height: 6px; }\n"
      "QSpinBox::down-arrow { image: %1; width: 10px; height: 6px; }\n"
      // Dimmed also where the value cannot go further.
      "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off { image: %4; }\n"
      "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off { image: %2; }\n"
      "QSlider::groove:horizontal { height: 5px; background: #27354a; border-radius: 2px; }\n"
      "QSlider::sub-page:horizontal { background: #599cbd; }\n"
      "QSlider::handle:horizontal { background: #b7eef1; border: none; width: 15px;"
      " margin: -5px 0; border-radius: 7px; }\n"
      "QCheckBox { spacing: 8px; }\n"
      // The dark page swallows the platform's own check boxes and scroll bar; draw them in the palette.
      "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #3d5670; border-radius: 4px;"
      " background: #111d2a; }\n"
      "QCheckBox::indicator:hover { border-color: #69d2db; }\n"
      "QCheckBox::indicator:checked { background: #83e1e8; border-color: #83e1e8; image: %5; }\n"
      "QCheckBox:disabled { color: #5f7084; }\n"
      "QCheckBox::indicator:disabled { background: #0c151f; border-color: #223040; }\n"
      "QCheckBox::indicator:checked:disabled { background: #2c4155; border-color: #2c4155;"
      " image: %6; }\n"
      "QScrollBar:vertical { width: 10px; margin: 2px; }\n"
      "QScrollBar::handle:vertical { background: #27354a; border-radius: 3px; min-height: 40px; }\n"
      "QScrollBar::handle:vertical:hover { background: #3d5670; }\n"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n");
  return sheet.arg(image("arrow-down"), image("arrow-down-dim"), image("arrow-up"), image("arrow-up-dim"),
                   image("check"), image("check-dim"));
}

void install_application_style(QApplication& app) {
  // The images are compiled into the program; a static library's resources are
  // registered by hand.
  init_style_resources();
  app.setStyleSheet(application_style_sheet());
}

}  // namespace lumarch
