// One view of a battle: a frameless full-screen window on one display, or an
// ordinary window in windowed mode. Each window owns its own arena.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>

#include "battle/arena.hpp"
#include "battle/layout.hpp"

typedef struct _cairo_surface cairo_surface_t;
class QPainter;
class QScreen;

namespace lumarch {

class Controller;

// The heading's point size: 16, less one point at a time while `text` is wider
// than `width` at that size, but never below 10.
int heading_point_size(const QString& text, double width, QPaintDevice* device);

class BattleWindow : public QWidget {
  Q_OBJECT

 public:
  BattleWindow(Controller& controller, QScreen* screen, bool windowed = false);
  ~BattleWindow() override;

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

  // The battle buffer's pixels (null when there is none); the image shares them.
  const unsigned char* surface_data() const;

  Controller& controller;
  std::unique_ptr<Arena> arena;
  struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const;
  };
  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface;
  std::optional<QImage> image;
  std::optional<PixelSize> render_dimensions;
  std::set<int> held;
  bool boost_button = false;
  std::optional<QRectF> mute_rect;
  std::optional<QRectF> purchase_rect;
  std::optional<QRectF> pause_button;
  double hover_mix = 0.0;
  std::optional<QPoint> mouse_anchor;  // unset until the window is told where the pointer is
  std::optional<QPoint> told_pointer;  // the last position the window was told of
  double mouse_exit_after = 0;
  double hint_at = 0;
  const bool windowed;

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
  void draw_wandering_button(QPainter& painter);
  void draw_controls(QPainter& painter);
  void drop_buffer();
  void take_helm();
};

}  // namespace lumarch
