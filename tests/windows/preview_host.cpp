// A window of another program, as the Screen Saver Settings' preview monitor
// is for a screen saver: a plain black window whose client area has the place
// and size given. It prints its handle, as Windows passes it ("/p 1234"), and
// its client area on the screen: "HANDLE X Y WIDTH HEIGHT". Four seconds
// before the end it shrinks its client area to 320 × 240; a second before, it
// prints each child window another program put in it: "child WIDTH HEIGHT
// VISIBLE ENABLED"; at the end it destroys the window (as the settings do when
// closed) and exits a few seconds later, so that a preview shows that it ends
// with the window, not with the program.
//
// usage: preview_host X Y WIDTH HEIGHT SECONDS   (SECONDS at least 5)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

enum : UINT_PTR { SHRINK = 1, REPORT, DESTROY };
constexpr UINT LINGER_MS = 4000;

BOOL CALLBACK report_child(HWND child, LPARAM) {
  DWORD process = 0;
  GetWindowThreadProcessId(child, &process);
  if (process == GetCurrentProcessId()) return TRUE;
  RECT area{};
  GetClientRect(child, &area);
  std::printf("child %ld %ld %d %d\n", area.right, area.bottom, IsWindowVisible(child) ? 1 : 0,
              IsWindowEnabled(child) ? 1 : 0);
  return TRUE;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_TIMER) {
    KillTimer(window, w);
    if (w == SHRINK) SetWindowPos(window, nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (w == REPORT) {
      EnumChildWindows(window, report_child, 0);
      std::fflush(stdout);
    }
    if (w == DESTROY) DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    SetTimer(nullptr, 0, LINGER_MS, nullptr);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  const int x = _wtoi(argv[1]), y = _wtoi(argv[2]), width = _wtoi(argv[3]), height = _wtoi(argv[4]);
  const UINT seconds = static_cast<UINT>(_wtoi(argv[5]));
  if (seconds < 5) return 2;

  WNDCLASSW kind{};
  kind.lpfnWndProc = window_procedure;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  kind.lpszClassName = L"LumarchPreviewHost";
  RegisterClassW(&kind);
  const DWORD style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
  HWND window = CreateWindowExW(WS_EX_TOPMOST, kind.lpszClassName, L"Preview host", style, x, y, width, height,
                                nullptr, nullptr, kind.hInstance, nullptr);
  if (!window) return 1;

  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  RECT client{};
  GetClientRect(window, &client);
  std::printf("%llu %ld %ld %ld %ld\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
              origin.x, origin.y, client.right, client.bottom);
  std::fflush(stdout);
  SetTimer(window, SHRINK, (seconds - 4) * 1000, nullptr);
  SetTimer(window, REPORT, (seconds - 1) * 1000, nullptr);
  SetTimer(window, DESTROY, seconds * 1000, nullptr);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // The thread's own timer, set once the window is gone: time to end.
    if (message.message == WM_TIMER && message.hwnd == nullptr) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
