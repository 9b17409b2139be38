#include "shell/style_sheet.hpp"

#include <QApplication>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

#include "shell/style_images.hpp"

// Outside any namespace, as Qt's resource macro asks.
static void init_style_resources() {
  Q_INIT_RESOURCE(lumarch_style);
}

namespace lumarch {

namespace {

// The palette by the names the sheet writes it in ("$page").
const std::pair<const char*, const char*> COLOURS[] = {
    {"page", palette::PAGE},
    {"text", palette::TEXT},
    {"title", palette::TITLE},
    {"eyebrow", palette::EYEBROW},
    {"note", palette::NOTE},
    {"button", palette::BUTTON},
    {"button_hover", palette::BUTTON_HOVER},
    {"border", palette::BORDER},
    {"accent", palette::ACCENT},
    {"primary", palette::PRIMARY},
    {"primary_text", palette::PRIMARY_TEXT},
    {"field", palette::FIELD},
    {"disabled_text", palette::DISABLED_TEXT},
    {"disabled_border", palette::DISABLED_BORDER},
    {"step_hover", palette::STEP_HOVER},
    {"step_pressed", palette::STEP_PRESSED},
    {"groove", palette::GROOVE},
    {"slider_fill", palette::SLIDER_FILL},
    {"slider_handle", palette::SLIDER_HANDLE},
    {"box_border", palette::BOX_BORDER},
    {"box_disabled", palette::BOX_DISABLED},
    {"box_disabled_border", palette::BOX_DISABLED_BORDER},
};

// The style sheet's value for an image: every scale, for Qt to pick from.
QString image(const char* name) {
  QStringList urls;
  for (int scale : STYLE_IMAGE_SCALES)
    urls << QStringLiteral("url(\":%1/%2\")")
                .arg(QLatin1String(STYLE_IMAGE_PREFIX), style_image_file(name, scale));
  return urls.join(QStringLiteral(", "));
}

}  // namespace

QString application_style_sheet() {
  QString sheet = QStringLiteral(
      "QWidget { background: $page; color: $text; font-size: 14px; }\n"
      "QScrollArea { border: none; }\n"
      "QLabel#title { font-size: 46px; font-weight: 800; color: $title; }\n"
      "QLabel#eyebrow { color: $eyebrow; font-size: 11px; letter-spacing: 2px; }\n"
      "QLabel#note { color: $note; font-size: 12px; }\n"
      "QPushButton { background: $button; border: 1px solid $border; border-radius: 8px;"
      " padding: 12px 18px; }\n"
      "QPushButton:hover { background: $button_hover; border-color: $accent; }\n"
      "QPushButton#primary { background: $primary; color: $primary_text; font-weight: bold; }\n"
      "QComboBox, QSpinBox { background: $field; border: 1px solid $border; border-radius: 5px;"
      " padding: 7px; }\n"
      // Focus shows which control the mouse wheel turns.
      "QComboBox:focus, QSpinBox:focus { border-color: $accent; }\n"
      "QComboBox:disabled, QSpinBox:disabled { color: $disabled_text; border-color: $disabled_border; }\n"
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
      "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: $step_hover; }\n"
      "QSpinBox::up-button:pressed, QSpinBox::down-button:pressed { background: $step_pressed; }\n"
      "QSpinBox::up-arrow { image: %3; width: 10px; height: 6px; }\n"
      "QSpinBox::down-arrow { image: %1; width: 10px; height: 6px; }\n"
      // Dimmed also where the value cannot go further.
      "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off { image: %4; }\n"
      "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off { image: %2; }\n"
      "QSlider::groove:horizontal { height: 5px; background: $groove; border-radius: 2px; }\n"
      "QSlider::sub-page:horizontal { background: $slider_fill; }\n"
      "QSlider::handle:horizontal { background: $slider_handle; border: none; width: 15px;"
      " margin: -5px 0; border-radius: 7px; }\n"
      "QCheckBox { spacing: 8px; }\n"
      // The dark page swallows the platform's own check boxes and scroll bar; draw them in the palette.
      "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid $box_border; border-radius: 4px;"
      " background: $field; }\n"
      "QCheckBox::indicator:hover { border-color: $accent; }\n"
      "QCheckBox::indicator:checked { background: $primary; border-color: $primary; image: %5; }\n"
      "QCheckBox:disabled { color: $disabled_text; }\n"
      "QCheckBox::indicator:disabled { background: $box_disabled; border-color: $box_disabled_border; }\n"
      "QCheckBox::indicator:checked:disabled { background: $border; border-color: $border;"
      " image: %6; }\n"
      "QScrollBar:vertical { width: 10px; margin: 2px; }\n"
      "QScrollBar::handle:vertical { background: $groove; border-radius: 3px; min-height: 40px; }\n"
      "QScrollBar::handle:vertical:hover { background: $box_border; }\n"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n");
  // Longest names first, so that none is taken for the start of another.
  std::vector<std::pair<QString, QLatin1String>> colours;
  for (const auto& [name, colour] : COLOURS)
    colours.emplace_back(QStringLiteral("$") + QLatin1String(name), QLatin1String(colour));
  std::sort(colours.begin(), colours.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [name, colour] : colours) sheet.replace(name, colour);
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
