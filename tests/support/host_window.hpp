// A window of "another program" for a battle to be drawn in, as a screen
// saver lends one: made over an X connection of its own (DISPLAY), black,
// with no window manager's frame.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace lumarch::testing {

class HostWindow {
 public:
  HostWindow(int x, int y, int width, int height) : connection_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    id_ = xcb_generate_id(connection_);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, id_);
    xcb_flush(connection_);
  }
  ~HostWindow() {
    destroy();
    xcb_disconnect(connection_);
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  std::uint64_t id() const { return id_; }
  // As xscreensaver writes it: "0x60000c".
  std::string hex_id() const {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id_);
    return text;
  }
  void resize(int width, int height) {
    const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(connection_, id_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(connection_);
  }
  void destroy() {
    if (!id_) return;
    xcb_destroy_window(connection_, id_);
    xcb_flush(connection_);
    id_ = 0;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t id_ = 0;
};

}  // namespace lumarch::testing
