// A system tray for a private X server, as a desktop panel provides one: it
// owns the tray selection of screen 0 (the XEmbed system tray protocol), takes
// the icons that ask to dock and shows them in a small window in the top-left
// corner, where a screenshot sees them.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumarch::testing::x {

class XTray {
 public:
  explicit XTray(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    selection_ = atom("_NET_SYSTEM_TRAY_S0");
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = atom("MANAGER");

    window_ = xcb_generate_id(connection_);
    const uint32_t values[] = {0x202020, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 240, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);

    // Tells clients already waiting that a tray is here.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = screen_->root;
    event.type = manager;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = selection_;
    event.data.data32[2] = window_;
    xcb_send_event(connection_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
    thread_ = std::thread([this] { serve(); });
  }
  ~XTray() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) xcb_disconnect(connection_);
  }
  XTray(const XTray&) = delete;
  XTray& operator=(const XTray&) = delete;

  bool running() const { return thread_.joinable(); }
  // The windows that asked to dock, oldest first.
  std::vector<uint32_t> icons() const {
    std::lock_guard lock(mutex_);
    return icons_;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return a;
  }

  void serve() {
    while (!stop_) {
      xcb_generic_event_t* e = xcb_poll_for_event(connection_);
      if (!e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        // SYSTEM_TRAY_REQUEST_DOCK: the icon's window, to be shown in the tray.
        if (m->type == opcode_ && m->data.data32[1] == 0) dock(m->data.data32[2]);
      }
      free(e);
    }
  }

  void dock(uint32_t icon) {
    std::lock_guard lock(mutex_);
    const int16_t x = static_cast<int16_t>(8 + 30 * icons_.size());
    icons_.push_back(icon);
    xcb_reparent_window(connection_, icon, window_, x, 8);
    const uint32_t size[] = {24, 24};
    xcb_configure_window(connection_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(connection_, icon);
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t selection_ = 0, opcode_ = 0;
  xcb_window_t window_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<uint32_t> icons_;
};

}  // namespace lumarch::testing::x
