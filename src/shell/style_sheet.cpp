#include "shell/style_sheet.hpp"

namespace lumarch {

QString application_style_sheet() {
  return QStringLiteral(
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
      "QSlider::groove:horizontal { height: 5px; background: #27354a; border-radius: 2px; }\n"
      "QSlider::sub-page:horizontal { background: #599cbd; }\n"
      "QSlider::handle:horizontal { background: #b7eef1; border: none; width: 15px;"
      " margin: -5px 0; border-radius: 7px; }\n"
      "QCheckBox { spacing: 8px; }\n"
      // The dark page swallows the platform's own check boxes and scroll bar; draw them in the palette.
      "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #3d5670; border-radius: 4px;"
      " background: #111d2a; }\n"
      "QCheckBox::indicator:hover { border-color: #69d2db; }\n"
      "QCheckBox::indicator:checked { background: #83e1e8; border-color: #83e1e8; }\n"
      "QScrollBar:vertical { width: 10px; margin: 2px; }\n"
      "QScrollBar::handle:vertical { background: #27354a; border-radius: 3px; min-height: 40px; }\n"
      "QScrollBar::handle:vertical:hover { background: #3d5670; }\n"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }\n"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }\n");
}

}  // namespace lumarch
