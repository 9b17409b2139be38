// One view of a battle: a frameless full-screen window on one display, or an
// ordinary window in windowed mode. Each window owns its own arena.
#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QRegion>
#include <QStaticText>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>

#include "battle/arena.hpp"
#include "battle/layout.hpp"
#include "raster/drawn_rows.hpp"

typedef struct _cairo_surface cairo_surface_t;
class QPainter;
class QScreen;

namespace lumarch {

// The battle window's own texts on its cards and buttons.
namespace card_colours {
inline constexpr char PROMPT[] = "#83a8af";   // the wandering prompt
inline constexpr char HEADING[] = "#9ce7ef";  // a card's heading; the mute and purchase buttons
inline constexpr char BODY[] = "#a8bec8";     // a card's lines
inline constexpr char PROMO[] = "#d9c9ef";    // the playable edition's offer
}  // namespace card_colours

class Controller;

namespace testing {
struct SessionSeam;
}

// The heading's point size: 16, less one point at a time while `text` is wider
// than `width` at that size, but never below 10.
int heading_point_size(const QString& text, double width, QPaintDevice* device);

class BattleWindow : public QWidget {
  Q_OBJECT

 public:
  BattleWindow(Controller& controller, QScreen* screen, bool windowed = false);
  ~BattleWindow() override;

  // Asks for the next frame. Where the last one was drawn in place, the paint
  // is for the part of the window that frame drew on (which the next one
  // clears), and only what the next frame changes is sent to the window
  // system: a battle lights a few percent of the screen, and a window system
  // that is sent the whole window copies every pixel of it, every frame.
  void request_frame();
  void show_hint();
  void reset_mouse_exit();
  void clear_boost();
  // Sets the arena's pointer from a position in window coordinates.
  void pointer(QPointF position);
  bool spectator_fullscreen() const;
  bool mouse_should_dismiss(QPoint global) const;
  // The window is told where the pointer is (an enter, move or button event).
  // Movement is measured from what the window is told, never from a position
  // read before: a compositor may report none, or a stale one (on Wayland the
  // pointer reads (0, 0) before an event; Xwayland enters the window at a
  // stale spot and moves the pointer to the real one just after it opens).
  // The anchor follows the pointer through the grace, then stays where it
  // settled; with nothing told by then, the first position told anchors it.
  void pointer_told(QPoint global);
  void update_boost();

  // Eases the prompt's hover glow `ease` of the way towards whether the pointer
  // (at `global`, which the next paint takes as where it is) is over the prompt.
  void ease_hover(QPoint global, double ease);
  // The session is over: the battle goes at once, before the window itself.
  void drop_arena();

  // The battle buffer's pixels (null when there is none); the image shares them.
  const unsigned char* surface_data() const;

  // ---- what the window holds, for the controller and for tests
  Arena* arena() const { return arena_.get(); }
  bool windowed() const { return windowed_; }
  const cairo_surface_t* surface() const { return surface_.get(); }
  const std::optional<QImage>& image() const { return image_; }
  const std::optional<PixelSize>& render_dimensions() const { return render_dimensions_; }
  // Whether the last paint drew the battle straight into the window system's
  // image, rather than into the buffer above and copying it.
  bool drew_in_place() const { return drew_in_place_; }
  // Keys down in this window, and whether the left button holds boost.
  const std::set<int>& held() const { return held_; }
  bool boost_button() const { return boost_button_; }
  // Where the last paint put the prompt and the card's buttons; unset where none is shown.
  const std::optional<QRectF>& pause_button() const { return pause_button_; }
  const std::optional<QRectF>& mute_rect() const { return mute_rect_; }
  const std::optional<QRectF>& purchase_rect() const { return purchase_rect_; }
  double hover_mix() const { return hover_mix_; }
  const std::optional<QPoint>& mouse_anchor() const { return mouse_anchor_; }
  const std::optional<QPoint>& told_pointer() const { return told_pointer_; }
  double mouse_exit_after() const { return mouse_exit_after_; }
  // When the card was last brought back; it fades from here.
  double hint_at() const { return hint_at_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // A benchmark's fixed scene and a test's faded card (tests/support/session_seam.hpp).
  friend struct testing::SessionSeam;

  // The battle drawn into the window's own buffer, then copied into the
  // window at `opacity` over black: swaying while paused, scaled when the
  // frame is not the window's size.
  void paint_copied_frame(QPainter& painter, PixelSize dims, bool one_to_one, double opacity, bool timed);
  // What a paint in place draws over the frame is marked as drawn, for the next frame to clear.
  void mark_overlay(QPainter& painter, const QRectF& area);
  // The prompt or the card over the battle.
  void draw_overlays(QPainter& painter);
  // Sends the window system this part of the window once the paint is over.
  void send_after_paint(const QRegion& region);
  void draw_wandering_button(QPainter& painter);
  void draw_controls(QPainter& painter);
  void drop_buffer();
  void take_helm();

  Controller& controller_;
  std::unique_ptr<Arena> arena_;
  struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const;
  };
  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface_;
  std::optional<QImage> image_;
  std::optional<PixelSize> render_dimensions_;
  std::set<int> held_;
  bool boost_button_ = false;
  std::optional<QRectF> mute_rect_;
  std::optional<QRectF> purchase_rect_;
  std::optional<QRectF> pause_button_;
  double hover_mix_ = 0.0;
  std::optional<QPoint> ticked_pointer_;  // where the last tick found the pointer
  QStaticText prompt_;                    // the wandering prompt, laid out
  QFont prompt_font_;
  std::optional<QPoint> mouse_anchor_;  // unset until the window is told where the pointer is
  std::optional<QPoint> told_pointer_;  // the last position the window was told of
  double mouse_exit_after_ = 0;
  double hint_at_ = 0;
  bool drew_in_place_ = false;
  DrawnRows drawn_;           // what the last frame drawn in place wrote
  QRegion drawn_region_;      // ...and the part of the window its tiles cover
  QRegion next_region_;       // the part the next frame is asked for; empty: all of the window
  QRegion unsent_;            // what a paint changed beyond its part, to be sent after it
  bool copy_frames_ = false;  // a test's comparison: every frame through the buffer
  const bool windowed_;
};

}  // namespace lumarch
