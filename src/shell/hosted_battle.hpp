// A battle drawn inside a window that another program owns (see
// host_window.hpp): it covers the host's drawing area and follows its size,
// takes no input (the host decides when it ends), and says when the host's
// window is gone.
#pragma once

#include <QRasterWindow>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>

#include "raster/drawn_rows.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace lumarch {

class Arena;

class HostedBattle : public QRasterWindow {
  Q_OBJECT

 public:
  // `fps` and `intensity` as the preferences give them; `seed` for a
  // repeatable battle, otherwise a fresh one.
  HostedBattle(std::uint64_t host, int fps, double intensity, std::optional<std::int64_t> seed = std::nullopt);
  ~HostedBattle() override;

  // Shows the battle inside the host window; false when there is no such window.
  bool attach();

  std::uint64_t host() const { return host_; }
  const Arena* arena() const { return arena_.get(); }
  // How often the host's size and presence are checked.
  static constexpr int HOST_CHECK_MS = 200;

 signals:
  void host_gone();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tick();
  void follow_host();

  struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const;
  };

  const std::uint64_t host_;
  const double intensity_;
  std::unique_ptr<Arena> arena_;
  std::unique_ptr<cairo_surface_t, SurfaceRelease> surface_;
  DrawnRows drawn_rows_;  // what the last frame drawn in place wrote
  QTimer frame_timer_;
  QTimer host_timer_;
  double last_frame_ = 0;
  bool drawn_ = false;  // the first frame has been drawn (and logged)
  QWindow* host_window_ = nullptr;  // Qt's stand-in for the foreign window, ours to delete
};

}  // namespace lumarch
