// Read-only idle probes: seconds since the last input, screen lock and
// do-not-disturb, on GNOME and Windows. Every failure gives the default record.
// The rules live in platforms.cpp; the system calls in platforms_posix.cpp
// (GNOME's services on the session bus) and platforms_windows.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumarch {

inline constexpr const char* IDLE_UNAVAILABLE =
    "Automatic idle detection is unavailable here. Use Watch now.";
inline constexpr const char* IDLE_GNOME = "Automatic idle detection is available (GNOME).";
inline constexpr const char* IDLE_WINDOWS = "Automatic idle detection is available (Windows).";

// The result of one probe. The default record means "unsupported".
struct IdleState {
  double seconds = 0;
  bool locked = false;
  bool inhibited = false;
  bool supported = false;
  std::string description = IDLE_UNAVAILABLE;
  bool operator==(const IdleState&) const = default;
};

// The probe of the system this program runs on; the default record when it fails.
IdleState read_idle();
IdleState linux_idle();
// The real Windows calls (the default record elsewhere).
IdleState windows_idle();
// What read_idle asks: linux_idle on Linux, windows_idle on Windows (may throw).
IdleState system_idle();

// One D-Bus method call on the session bus, made in this process and allowed
// 1.2 s: the reply in the text form the `gdbus` tool prints (such as
// "(uint64 1500,)"), or nothing on any failure. An extra argument that is a
// decimal number goes as an unsigned 32-bit integer, as gdbus sends "8" to
// IsInhibited; any other as a string.
std::optional<std::string> _dbus(const std::string& destination, const std::string& object_path,
                                 const std::string& method, const std::vector<std::string>& extra = {});

// Asks GNOME Shell to close its Activities overview (which it also opens by
// itself at log-in), so that a full-screen battle covers the screen rather than
// showing as an unfocused thumbnail in it. Nothing where there is no GNOME.
void leave_gnome_overview();

// Milliseconds in gdbus's tuple output such as "(uint64 1500,)".
std::optional<std::uint64_t> parse_idle_time(const std::string& output);

// The Windows calls the probe needs, so that its rules can run against a fake.
class WindowsIdleApi {
 public:
  virtual ~WindowsIdleApi() = default;
  // GetLastInputInfo: the tick of the last input, or nothing when the call fails.
  virtual std::optional<std::uint32_t> last_input_tick() const = 0;
  virtual std::uint32_t tick_count() const = 0;  // GetTickCount
  // OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS): an opaque handle, or 0 when none.
  virtual std::uintptr_t open_input_desktop() const = 0;
  // GetUserObjectInformationW(UOI_NAME) into 256 wide characters; nothing when it fails.
  virtual std::optional<std::u16string> desktop_name(std::uintptr_t desktop) const = 0;
  virtual void close_desktop(std::uintptr_t desktop) const = 0;
  // SHQueryUserNotificationState: the state when the call succeeds.
  virtual std::optional<int> notification_state() const = 0;
  // GetForegroundWindow + GetWindowThreadProcessId: the owner's process id, if any window.
  virtual std::optional<std::uint32_t> foreground_process() const = 0;
  virtual std::uint32_t own_process() const = 0;
};

IdleState windows_idle(const WindowsIdleApi& api);

}  // namespace lumarch
