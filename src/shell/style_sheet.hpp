// The application-wide style sheet, installed before any window is created. Its
// images (the arrows of lists and number boxes and the check box's tick) are the
// program's own resources (see style_images.hpp).
#pragma once

#include <QString>

class QApplication;

namespace lumarch {

// The style sheet's colours, as it writes them. Pixels of the styled page are
// compared with these where a test checks what a user sees.
namespace palette {
inline constexpr char PAGE[] = "#080d15";                 // every widget's ground
inline constexpr char TEXT[] = "#b9cad6";                 // text, unless a style says otherwise
inline constexpr char TITLE[] = "#ddf8fc";                // the title
inline constexpr char EYEBROW[] = "#56c8d3";              // the line over the title
inline constexpr char NOTE[] = "#8494a9";                 // the notes' text
inline constexpr char BUTTON[] = "#152333";               // a button's fill
inline constexpr char BUTTON_HOVER[] = "#203447";         // a button's fill under the pointer
inline constexpr char BORDER[] = "#2c4155";               // buttons', lists' and number boxes' borders
inline constexpr char ACCENT[] = "#69d2db";               // a border under the pointer or with focus
inline constexpr char PRIMARY[] = "#83e1e8";              // the primary button's fill; a checked box
inline constexpr char PRIMARY_TEXT[] = "#07121c";         // the primary button's text
inline constexpr char FIELD[] = "#111d2a";                // inside lists, number boxes and check boxes
inline constexpr char DISABLED_TEXT[] = "#5f7084";        // a disabled control's text
inline constexpr char DISABLED_BORDER[] = "#1f2e3d";      // a disabled list's or number box's border
inline constexpr char STEP_HOVER[] = "#1a2a3b";           // a number box's button under the pointer
inline constexpr char STEP_PRESSED[] = "#223649";         // a number box's button held down
inline constexpr char GROOVE[] = "#27354a";               // a slider's groove; the scroll bar's handle
inline constexpr char SLIDER_FILL[] = "#599cbd";          // a slider's groove up to its handle
inline constexpr char SLIDER_HANDLE[] = "#b7eef1";        // a slider's handle
inline constexpr char BOX_BORDER[] = "#3d5670";           // a check box's border; a scroll bar's lit handle
inline constexpr char BOX_DISABLED[] = "#0c151f";         // a disabled check box's fill
inline constexpr char BOX_DISABLED_BORDER[] = "#223040";  // a disabled check box's border
}  // namespace palette

// The style sheet's text. It names its images ":/lumarchstyle/NAME.png" (with @2x and @3x
// versions), for Qt to pick the one that suits the screen.
QString application_style_sheet();

// Installs the style sheet, with its images, on the application. Call it before any window.
void install_application_style(QApplication& app);

}  // namespace lumarch
