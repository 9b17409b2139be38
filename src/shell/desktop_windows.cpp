// The Windows half of the desktop integration: the Start-menu shortcut and the
// per-user Run value.
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>
#include <stdexcept>

#include "base/utf8_text.hpp"
#include "shell/desktop_common.hpp"
#include "shell/desktop_integration.hpp"

namespace lumarch::desktop {

using namespace detail;

namespace {

// Relative to HKEY_CURRENT_USER, as are the other keys here: the registry helpers below open them
// there, so a change touches this user alone.
const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Windows keeps the user's screen saver: the file and whether it runs.
const wchar_t* const DESKTOP_KEY = L"Control Panel\\Desktop";
const wchar_t* const SCREEN_SAVER_VALUE = L"SCRNSAVE.EXE";
const wchar_t* const SCREEN_SAVER_ACTIVE = L"ScreenSaveActive";
// Where the installer lists an installation in Apps & features (the key is
// named after the edition), and the folder inside its product folder that
// holds the installation itself.
const wchar_t* const UNINSTALL_KEYS = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// `keep_listed_version` takes a program outside a folder of this name as not put there by the
// installer.
const char* const INSTALLER_APP_FOLDER = "app";

// Serves COM's HRESULT and the registry calls' LSTATUS alike: both are long numbers that the
// system category can look up.
std::string windows_error(HRESULT code) {
  return std::system_category().message(static_cast<int>(code));
}

// COM for this thread while it lives (Qt has usually set it up already).
class Com {
 public:
  Com() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~Com() {
    // Each successful CoInitializeEx, even one that finds COM already set up, needs its own
    // CoUninitialize. A failed one, as when the thread already uses the other threading model,
    // must not be paired, or it would undo someone else's.
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

// Holds one COM reference and gives it back at the end of the scope. `&p` is handed to calls that
// fill it, so fill it once; a copy would release the same reference twice.
template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

// The program a shortcut starts, or nothing when there is no readable shortcut.
std::optional<fs::path> shortcut_target(const fs::path& link) {
  if (!fs::exists(link)) return std::nullopt;
  // Declared before the interface pointers because locals go in reverse order: both must be
  // released before COM is shut down for the thread.
  Com com;
  Released<IShellLinkW> shell_link;
  Released<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link.p))) ||
      FAILED(shell_link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
      FAILED(file.p->Load(link.c_str(), STGM_READ)))
    return fs::path();
  // A shortcut that exists but cannot be read gives an empty path, not nothing.
  // `belongs_elsewhere` is false for it, so `ensure_menu_entry` writes it anew and `uninstall`
  // removes it.
  wchar_t target[MAX_PATH * 4] = {};
  if (FAILED(shell_link.p->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH))) return fs::path();
  return fs::path(target);
}

// Each step runs only while `hr` is still a success, so the first failure skips the rest and is
// the one reported. The link reaches the disk with the final Save; a failure before that leaves an
// existing shortcut untouched.
void write_shortcut(const fs::path& link, const Installation& i) {
  Com com;
  Released<IShellLinkW> shell_link;
  Released<IPersistFile> file;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link.p));
  if (SUCCEEDED(hr)) hr = shell_link.p->SetPath(i.program.c_str());
  if (SUCCEEDED(hr)) hr = shell_link.p->SetWorkingDirectory(i.folder().c_str());
  if (SUCCEEDED(hr)) hr = shell_link.p->SetDescription(wide_from_utf8(COMMENT).c_str());
  // Index 0 is the first icon inside the program itself, so no separate icon file is needed.
  if (SUCCEEDED(hr)) hr = shell_link.p->SetIconLocation(i.program.c_str(), 0);
  if (SUCCEEDED(hr)) hr = shell_link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (SUCCEEDED(hr)) hr = file.p->Save(link.c_str(), TRUE);
  if (FAILED(hr)) throw std::runtime_error(path_to_utf8(link) + ": " + windows_error(hr));
}

std::optional<std::wstring> string_value(const wchar_t* key, const std::wstring& name) {
  // The first call asks for the size in bytes, the second fetches the text. Any other type than
  // REG_SZ counts as no value.
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The size counts the ending zero: "1" takes at least 4 bytes, so two characters, and is cut
  // back to one here. Otherwise comparisons such as the one with L"1" would fail.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::optional<std::wstring> run_value(const std::wstring& name) {
  return string_value(RUN_KEY, name);
}

LSTATUS set_string_value(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  // The registry wants bytes with the ending zero included: "1" is stored as (1 + 1) * 2 = 4
  // bytes.
  return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Whether two paths name the same place, as Windows compares names: letter case aside.
bool same_place(const fs::path& a, const fs::path& b) {
  // Only the spelling is compared, after "." and ".." are resolved; the disk is not asked.
  const std::wstring x = a.lexically_normal().wstring(), y = b.lexically_normal().wstring();
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()),
                              TRUE) == CSTR_EQUAL;
}

// Windows' own Screen Saver Settings, where the user sees the new choice, its
// wait and "On resume, display logon screen".
void open_screen_saver_settings() {
  // A writable array, not a pointer to a literal, because CreateProcessW may change the command
  // line it is given.
  wchar_t command[] = L"control.exe desk.cpl,,@screensaver";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    // The handles are closed at once: nobody waits for the window, and closing them does not end
    // the process.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// The program a Run value's command starts: its first, quoted word.
fs::path command_program(const std::wstring& command) {
  // For "C:\a.exe" in quotes followed by --resident, the closing quote is at index 9, so 9 - 1 = 8
  // characters from index 1 give C:\a.exe. A command without a leading quote is cut at its first
  // space, or taken whole.
  if (!command.empty() && command.front() == L'"')
    return fs::path(command.substr(1, command.find(L'"', 1) - 1));
  return fs::path(command.substr(0, command.find(L' ')));
}

// Ties one installation to the shortcut, the Run value and the user's screen-saver setting.
// Shortcut and Run value are named after the edition, so two installations of one edition compete
// for them. Before an existing one is replaced or removed, the program it names is read back and
// tested with `belongs_elsewhere`; turning the start at log-in on is the exception and takes the
// Run value over.
class WindowsIntegration final : public Integration {
 public:
  WindowsIntegration(Installation installation, Places places)
      : i_(std::move(installation)), places_(std::move(places)), name_(wide_from_utf8(i_.name())) {}

  std::string ensure_menu_entry() override {
    if (places_.applications.empty()) throw std::runtime_error("the Start menu's folder is unknown");
    const fs::path link = shortcut();
    const auto target = shortcut_target(link);
    if (target && belongs_elsewhere(*target, i_.program))
      return "Start-menu shortcut " + path_to_utf8(link) + " belongs to the installation at " +
             path_to_utf8(*target);
    // Runs before the shortcut is compared, so a shortcut that is already right does not hold back
    // the Run value or the listed version.
    const std::string listed = follow_moved_login_start() + keep_listed_version();
    if (target && same_program(*target, i_.program))
      return "Start-menu shortcut up to date: " + path_to_utf8(link) + listed;
    // The error is not looked at here: without the folder, saving the shortcut fails and throws
    // with its path.
    std::error_code ec;
    fs::create_directories(places_.applications, ec);
    write_shortcut(link, i_);
    return "Start-menu shortcut written: " + path_to_utf8(link) + listed;
  }

  bool starts_at_login() override {
    const auto command = run_value(name_);
    return command && same_program(command_program(*command), i_.program);
  }

  std::string set_start_at_login(bool on) override {
    if (on) {
      // This edition's value is written before the other's is deleted, so a failed write leaves
      // the other edition's start as it was.
      const LSTATUS status = set_string_value(RUN_KEY, name_.c_str(), login_command());
      if (status != ERROR_SUCCESS)
        throw std::runtime_error("Lumarch cannot start when you log in: " + windows_error(status));
      // Both would start, and the second would only find the first running.
      const std::wstring other = wide_from_utf8(edition_title(!i_.playable));
      if (run_value(other) && RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, other.c_str()) == ERROR_SUCCESS)
        return other_edition_stopped(i_.playable);
      return "";
    }
    const auto command = run_value(name_);
    // Nothing to do when there is no value, or when it starts another installation that is still
    // there.
    if (!command || belongs_elsewhere(command_program(*command), i_.program)) return "";
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name_.c_str());
    // A value that disappeared between the read and the delete is as good as deleted.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      throw std::runtime_error("Lumarch cannot stop starting when you log in: " + windows_error(status));
    return "";
  }

  std::vector<std::string> uninstall() override {
    std::vector<std::string> lines;
    // Without a Start-menu folder the shortcut's path would be relative to the working directory,
    // so it is not looked up at all.
    const auto target =
        places_.applications.empty() ? std::optional<fs::path>() : shortcut_target(shortcut());
    if (target && !belongs_elsewhere(*target, i_.program))
      removal(shortcut(), "the Start-menu shortcut", lines);
    const auto command = run_value(name_);
    if (command && !belongs_elsewhere(command_program(*command), i_.program)) {
      const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name_.c_str());
      lines.push_back(status == ERROR_SUCCESS
                          ? "Removed the start at log-in: the Run value \"" + i_.name() + "\""
                          : "Could not remove the start at log-in: " + windows_error(status));
    }
    const auto screen_saver = string_value(DESKTOP_KEY, SCREEN_SAVER_VALUE);
    // The setting names one file for all programs, so it is deleted only when it is exactly this
    // installation's .scr file. Whether screen savers run at all stays as the user had it.
    if (screen_saver && same_place(fs::path(*screen_saver), i_.screen_saver())) {
      const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, DESKTOP_KEY, SCREEN_SAVER_VALUE);
      lines.push_back(status == ERROR_SUCCESS
                          ? "Removed Lumarch as the Windows screen saver: " + path_to_utf8(i_.screen_saver())
                          : "Could not remove Lumarch as the Windows screen saver: " + windows_error(status));
    }
    return lines;
  }

  SystemScreenSaver system_screen_saver() const override { return SystemScreenSaver::Windows; }

  bool is_system_screen_saver() override {
    const auto screen_saver = string_value(DESKTOP_KEY, SCREEN_SAVER_VALUE);
    const auto active = string_value(DESKTOP_KEY, SCREEN_SAVER_ACTIVE);
    // Both values must agree: the right file with screen savers switched off, or with no active
    // value, is not enough.
    return screen_saver && same_place(fs::path(*screen_saver), i_.screen_saver()) && active == L"1";
  }

  void use_as_system_screen_saver() override {
    std::error_code ec;
    // Checked before the registry is touched, so a missing file leaves the user's current screen
    // saver in place.
    if (!fs::is_regular_file(i_.screen_saver(), ec))
      throw std::runtime_error("This installation has no screen saver file: " + path_to_utf8(i_.screen_saver()));
    LSTATUS status = set_string_value(DESKTOP_KEY, SCREEN_SAVER_VALUE, i_.screen_saver().wstring());
    // Switched on only after the file name was stored, and `status` keeps whichever write failed.
    if (status == ERROR_SUCCESS) status = set_string_value(DESKTOP_KEY, SCREEN_SAVER_ACTIVE, L"1");
    if (status != ERROR_SUCCESS)
      throw std::runtime_error("Lumarch cannot become the Windows screen saver: " + windows_error(status));
    // Running programs (Windows' own idle start among them) hear of the change.
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
    open_screen_saver_settings();
  }

 private:
  // The quotes let `command_program` read a path with spaces back whole; `starts_at_login` depends
  // on that.
  std::wstring login_command() const { return L"\"" + i_.program.wstring() + L"\" --resident"; }

  // A Run value of this edition that starts a program no longer there (the
  // installation moved) starts this one; another installation's stays its own.
  std::string follow_moved_login_start() {
    const auto command = run_value(name_);
    if (!command) return "";
    const fs::path program = command_program(*command);
    // A difference in letter case alone is no move and causes no rewrite.
    if (same_place(program, i_.program) || belongs_elsewhere(program, i_.program)) return "";
    const LSTATUS status = set_string_value(RUN_KEY, name_.c_str(), login_command());
    // The answer is a clause for the end of the log line, hence the leading "; ". A failure is
    // told there too instead of thrown, so the shortcut is still seen to.
    return status == ERROR_SUCCESS ? "; the start at log-in now starts this installation"
                                   : "; the start at log-in could not follow the move: " + windows_error(status);
  }

  // After a self-update the installer's entry in Apps & features still names
  // the version it installed: it is brought up to this one, if it lists this
  // installation. What was done, for the log line.
  std::string keep_listed_version() {
    if (i_.version.empty() || i_.folder().filename() != INSTALLER_APP_FOLDER) return "";
    const std::wstring key = UNINSTALL_KEYS + wide_from_utf8(i_.id());
    const auto location = string_value(key.c_str(), L"InstallLocation");
    // For C:\L\app\x.exe the folder is C:\L\app, and the listed location must be its parent, C:\L.
    // This keeps a copy elsewhere from changing the installed one's version.
    if (!location || !same_place(fs::path(*location), i_.folder().parent_path())) return "";
    const std::wstring version = wide_from_utf8(i_.version);
    // A missing DisplayVersion differs from any version and is therefore written.
    if (string_value(key.c_str(), L"DisplayVersion") == version) return "";
    const LSTATUS status = set_string_value(key.c_str(), L"DisplayVersion", version);
    return status == ERROR_SUCCESS ? "; Apps & features now lists version " + i_.version
                                   : "; Apps & features could not be told the version: " + windows_error(status);
  }

  fs::path shortcut() const { return places_.applications / path_from_utf8(i_.name() + ".lnk"); }

  Installation i_;
  Places places_;
  // Built from `i_` in the constructor, so it must stay declared after it. The other edition looks
  // for this Run value under `edition_title`, so the two texts have to agree for one edition to
  // replace the other.
  std::wstring name_;
};

}  // namespace

Places Places::of_user() {
  Places p;
  PWSTR programs = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) p.applications = programs;
  // The buffer is the caller's to free whether or not the call succeeded; a null pointer is
  // allowed.
  CoTaskMemFree(programs);
  if (p.applications.empty()) {
    const fs::path appdata = environment_folder("APPDATA");
    if (!appdata.empty()) p.applications = appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
  return p;
}

std::unique_ptr<Integration> windows_integration(const Installation& installation, const Places& places) {
  return std::make_unique<WindowsIntegration>(installation, places);
}

std::unique_ptr<Integration> user_integration(const Installation& installation) {
  return windows_integration(installation, Places::of_user());
}

}  // namespace lumarch::desktop
