#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "shell/host_window.hpp"

namespace lumarch {

// Asked of the X server each time: the host may resize or destroy its window
// without telling us, as we select no events on a window that is not ours.
std::optional<QSize> host_window_size(std::uint64_t window) {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || window == 0 || window > 0xFFFFFFFFu) return std::nullopt;
  xcb_connection_t* connection = x11->connection();
  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, static_cast<xcb_drawable_t>(window)),
                             &error),
      std::free);
  std::free(error);
  if (!reply) return std::nullopt;
  return QSize(reply->width, reply->height);
}

}  // namespace lumarch

namespace lumarch {

std::uint64_t foreground_window() {
  return 0;
}

std::uint64_t root_window() {
  const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11) return 0;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data;
  return screen ? screen->root : 0;
}

void prepare_for_host_windows() {
  qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace lumarch
