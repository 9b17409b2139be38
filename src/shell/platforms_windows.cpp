// The idle probe's Windows half: the real calls behind WindowsIdleApi.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "shell/platforms.hpp"

namespace lumarch {

namespace {

// Holds no state: each method makes one system call and turns a failure into an empty result or 0.
// A desktop handle travels as an integer, which keeps Windows types out of the shared header;
// whoever opens one must pass it to close_desktop.
class SystemApi final : public WindowsIdleApi {
 public:
  std::optional<std::uint32_t> last_input_tick() const override {
    // The structure's size must be filled in first, or GetLastInputInfo fails.
    LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
    if (!GetLastInputInfo(&info)) return std::nullopt;
    return info.dwTime;
  }
  std::uint32_t tick_count() const override { return GetTickCount(); }
  std::uintptr_t open_input_desktop() const override {
    return reinterpret_cast<std::uintptr_t>(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS));
  }
  std::optional<std::u16string> desktop_name(std::uintptr_t desktop) const override {
    wchar_t name[256] = {};
    DWORD needed = 0;
    // The length goes in bytes, not characters: 256 wide characters are 512 bytes.
    if (!GetUserObjectInformationW(reinterpret_cast<HDESK>(desktop), UOI_NAME, name, sizeof(name), &needed))
      return std::nullopt;
    // wchar_t is 16 bits wide on Windows, so the cast keeps each unit; the copy ends at the first
    // zero.
    return std::u16string(reinterpret_cast<const char16_t*>(name));
  }
  void close_desktop(std::uintptr_t desktop) const override {
    CloseDesktop(reinterpret_cast<HDESK>(desktop));
  }
  std::optional<int> notification_state() const override {
    QUERY_USER_NOTIFICATION_STATE state{};
    if (SHQueryUserNotificationState(&state) != S_OK) return std::nullopt;
    return static_cast<int>(state);
  }
  std::optional<std::uint32_t> foreground_process() const override {
    // Null is a normal result, for instance while the focus moves between windows.
    HWND window = GetForegroundWindow();
    if (!window) return std::nullopt;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
  }
  std::uint32_t own_process() const override { return GetCurrentProcessId(); }
};

}  // namespace

// Without a session bus to ask, each call reports failure, which linux_idle turns into the default
// record.
std::optional<std::string> _dbus(const std::string&, const std::string&, const std::string&,
                                 const std::vector<std::string>&) {
  return std::nullopt;
}

void leave_gnome_overview() {}

IdleState windows_idle() {
  // Built at the first call and shared by later probes.
  static const SystemApi api;
  return windows_idle(api);
}

IdleState system_idle() {
  return windows_idle();
}

}  // namespace lumarch
