#include "shell/desktop_integration.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/utf8_text.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#endif

namespace lumarch::desktop {

namespace {

const char* const COMMENT = "A neon space battle that fills your screens while you are away";

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string reason(const std::error_code& ec) {
  return ec.message();
}

// Writes `text` to `path` whole or not at all: a temporary beside it, then one rename.
void write_whole(const fs::path& path, const std::string& text) {
  std::random_device random;
  const fs::path temporary = fs::path(path) += ".tmp-" + std::to_string(random());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw std::runtime_error(path_to_utf8(path.parent_path()) + " cannot be written");
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error(path_to_utf8(path) + ": " + reason(ec));
  }
}

// The value of `key` in the [Desktop Entry] group of a desktop entry's text.
std::optional<std::string> entry_value(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  bool in_group = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::size_t start = eq + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
  }
  return std::nullopt;
}

// A string value as a desktop entry keeps it.
std::string escaped_string(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == ' ' && i == 0)
      out += "\\s";
    else
      out += c;
  }
  return out;
}

std::string unescaped_string(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += text[i];
    }
  }
  return out;
}

// The program an entry at `path` starts, or nothing when there is no readable entry.
std::optional<fs::path> entry_program(const fs::path& path) {
  const auto text = read_file(path);
  if (!text) return std::nullopt;
  const auto exec = entry_value(*text, "Exec");
  if (!exec) return fs::path();
  return path_from_utf8(exec_program(*exec));
}

bool same_program(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// Whether an entry that starts `other` belongs to another installation still there.
bool belongs_elsewhere(const fs::path& other, const fs::path& mine) {
  std::error_code ec;
  return !other.empty() && !same_program(other, mine) && fs::is_regular_file(other, ec);
}

void removal(const fs::path& path, const std::string& what, std::vector<std::string>& lines) {
  std::error_code ec;
  if (fs::remove(path, ec)) {
    lines.push_back("Removed " + what + ": " + path_to_utf8(path));
  } else if (ec) {
    lines.push_back("Could not remove " + what + ": " + path_to_utf8(path) + ": " + reason(ec));
  }
}

class XdgIntegration final : public Integration {
 public:
  XdgIntegration(Installation installation, Places places)
      : i_(std::move(installation)), places_(std::move(places)) {}

  std::string ensure_menu_entry() override {
    if (places_.applications.empty()) throw std::runtime_error("there is no home folder for a menu entry");
    const fs::path entry = menu_entry();
    if (const auto other = entry_program(entry); other && belongs_elsewhere(*other, i_.program))
      return "Menu entry " + path_to_utf8(entry) + " belongs to the installation at " + path_to_utf8(*other);
    bool changed = false;
    std::error_code ec;
    fs::create_directories(places_.icons, ec);
    if (const auto svg = read_file(i_.folder() / "assets" / "icon.svg")) {
      if (read_file(icon()) != svg) {
        write_whole(icon(), *svg);
        changed = true;
      }
    }
    fs::create_directories(places_.applications, ec);
    const std::string text = desktop_entry(i_, false);
    if (read_file(entry) != text) {
      write_whole(entry, text);
      changed = true;
    }
    return (changed ? "Menu entry written: " : "Menu entry up to date: ") + path_to_utf8(entry);
  }

  bool starts_at_login() override {
    if (places_.autostart.empty()) return false;
    const auto program = entry_program(autostart_entry());
    return program && same_program(*program, i_.program);
  }

  void set_start_at_login(bool on) override {
    const fs::path entry = autostart_entry();
    try {
      if (places_.autostart.empty()) throw std::runtime_error("there is no home folder for it");
      if (on) {
        std::error_code ec;
        fs::create_directories(places_.autostart, ec);
        if (ec) throw std::runtime_error(path_to_utf8(places_.autostart) + ": " + reason(ec));
        const std::string text = desktop_entry(i_, true);
        if (read_file(entry) != text) write_whole(entry, text);
        return;
      }
      const auto program = entry_program(entry);
      if (!program || belongs_elsewhere(*program, i_.program)) return;
      std::error_code ec;
      fs::remove(entry, ec);
      if (ec) throw std::runtime_error(path_to_utf8(entry) + ": " + reason(ec));
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(on ? "Lumarch cannot start when you log in: "
                                              : "Lumarch cannot stop starting when you log in: ") +
                               e.what());
    }
  }

  std::vector<std::string> uninstall() override {
    std::vector<std::string> lines;
    if (places_.applications.empty() || places_.autostart.empty()) return lines;
    const auto menu_program = entry_program(menu_entry());
    if (menu_program && !belongs_elsewhere(*menu_program, i_.program)) {
      removal(menu_entry(), "the menu entry", lines);
      removal(icon(), "the icon", lines);
    }
    const auto login_program = entry_program(autostart_entry());
    if (login_program && !belongs_elsewhere(*login_program, i_.program))
      removal(autostart_entry(), "the start at log-in", lines);
    return lines;
  }

 private:
  fs::path menu_entry() const { return places_.applications / (i_.id() + ".desktop"); }
  fs::path icon() const { return places_.icons / (i_.id() + ".svg"); }
  fs::path autostart_entry() const { return places_.autostart / (i_.id() + ".desktop"); }

  Installation i_;
  Places places_;
};

#ifdef _WIN32

const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string windows_error(HRESULT code) {
  return std::system_category().message(static_cast<int>(code));
}

// COM for this thread while it lives (Qt has usually set it up already).
class Com {
 public:
  Com() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~Com() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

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
  Com com;
  Released<IShellLinkW> shell_link;
  Released<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link.p))) ||
      FAILED(shell_link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
      FAILED(file.p->Load(link.c_str(), STGM_READ)))
    return fs::path();
  wchar_t target[MAX_PATH * 4] = {};
  if (FAILED(shell_link.p->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH))) return fs::path();
  return fs::path(target);
}

void write_shortcut(const fs::path& link, const Installation& i) {
  Com com;
  Released<IShellLinkW> shell_link;
  Released<IPersistFile> file;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link.p));
  if (SUCCEEDED(hr)) hr = shell_link.p->SetPath(i.program.c_str());
  if (SUCCEEDED(hr)) hr = shell_link.p->SetWorkingDirectory(i.folder().c_str());
  if (SUCCEEDED(hr)) hr = shell_link.p->SetDescription(wide_from_utf8(COMMENT).c_str());
  if (SUCCEEDED(hr)) hr = shell_link.p->SetIconLocation(i.program.c_str(), 0);
  if (SUCCEEDED(hr)) hr = shell_link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (SUCCEEDED(hr)) hr = file.p->Save(link.c_str(), TRUE);
  if (FAILED(hr)) throw std::runtime_error(path_to_utf8(link) + ": " + windows_error(hr));
}

std::optional<std::wstring> run_value(const std::wstring& name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// The program a Run value's command starts: its first, quoted word.
fs::path command_program(const std::wstring& command) {
  if (!command.empty() && command.front() == L'"')
    return fs::path(command.substr(1, command.find(L'"', 1) - 1));
  return fs::path(command.substr(0, command.find(L' ')));
}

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
    if (target && same_program(*target, i_.program))
      return "Start-menu shortcut up to date: " + path_to_utf8(link);
    std::error_code ec;
    fs::create_directories(places_.applications, ec);
    write_shortcut(link, i_);
    return "Start-menu shortcut written: " + path_to_utf8(link);
  }

  bool starts_at_login() override {
    const auto command = run_value(name_);
    return command && same_program(command_program(*command), i_.program);
  }

  void set_start_at_login(bool on) override {
    if (on) {
      const std::wstring command = L"\"" + i_.program.wstring() + L"\" --resident";
      const LSTATUS status =
          RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name_.c_str(), REG_SZ, command.c_str(),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
      if (status != ERROR_SUCCESS)
        throw std::runtime_error("Lumarch cannot start when you log in: " + windows_error(status));
      return;
    }
    const auto command = run_value(name_);
    if (!command || belongs_elsewhere(command_program(*command), i_.program)) return;
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name_.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      throw std::runtime_error("Lumarch cannot stop starting when you log in: " + windows_error(status));
  }

  std::vector<std::string> uninstall() override {
    std::vector<std::string> lines;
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
    return lines;
  }

 private:
  fs::path shortcut() const { return places_.applications / path_from_utf8(i_.name() + ".lnk"); }

  Installation i_;
  Places places_;
  std::wstring name_;
};

#endif

fs::path environment_folder(const char* name) {
  const auto value = environment_utf8(name);
  if (!value || value->empty()) return {};
  const fs::path p = path_from_utf8(*value);
  return p.is_absolute() ? p : fs::path();
}

}  // namespace

std::string Installation::id() const {
  return playable ? "lumarch-skyreach" : "lumarch-watch";
}

std::string Installation::name() const {
  // The edition's own word, without the release note after the dash.
  std::string edition = edition_name;
  if (const auto dash = edition.find(" \xE2\x80\x94 "); dash != std::string::npos) edition.resize(dash);
  return "Lumarch " + edition;
}

std::string Installation::window_class() const {
  fs::path file = program.filename();
  if (file.extension() == ".exe") file.replace_extension();
  return path_to_utf8(file);
}

Places Places::of_user() {
  Places p;
#ifdef _WIN32
  PWSTR programs = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) p.applications = programs;
  CoTaskMemFree(programs);
  if (p.applications.empty()) {
    const fs::path appdata = environment_folder("APPDATA");
    if (!appdata.empty()) p.applications = appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }
#else
  const fs::path home = environment_folder("HOME");
  fs::path data = environment_folder("XDG_DATA_HOME"), config = environment_folder("XDG_CONFIG_HOME");
  if (data.empty() && !home.empty()) data = home / ".local" / "share";
  if (config.empty() && !home.empty()) config = home / ".config";
  if (!data.empty()) {
    p.applications = data / "applications";
    p.icons = data / "icons" / "hicolor" / "scalable" / "apps";
  }
  if (!config.empty()) p.autostart = config / "autostart";
#endif
  return p;
}

std::unique_ptr<Integration> xdg_integration(const Installation& installation, const Places& places) {
  return std::make_unique<XdgIntegration>(installation, places);
}

#ifdef _WIN32
std::unique_ptr<Integration> windows_integration(const Installation& installation, const Places& places) {
  return std::make_unique<WindowsIntegration>(installation, places);
}
#endif

std::unique_ptr<Integration> user_integration(const Installation& installation) {
#ifdef _WIN32
  return windows_integration(installation, Places::of_user());
#else
  return xdg_integration(installation, Places::of_user());
#endif
}

std::string exec_value(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {path_to_utf8(program)};
  words.insert(words.end(), args.begin(), args.end());
  std::string value;
  for (const std::string& word : words) {
    if (!value.empty()) value += ' ';
    const bool plain = !word.empty() && word.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos;
    if (plain) {
      value += word;
      continue;
    }
    value += '"';
    for (const char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') value += '\\';
      value += c;
    }
    value += '"';
  }
  std::string fields;
  for (const char c : value) fields += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped_string(fields);
}

std::string exec_program(const std::string& exec) {
  const std::string value = unescaped_string(exec);
  std::string word;
  std::size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  if (i < value.size() && value[i] == '"') {
    for (++i; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      word += value[i];
    }
  } else {
    for (; i < value.size() && value[i] != ' '; ++i) word += value[i];
  }
  std::string out;
  for (std::size_t k = 0; k < word.size(); ++k) {
    out += word[k];
    if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
  }
  return out;
}

std::string desktop_entry(const Installation& i, bool autostart) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + i.name() + "\n";
  text += "GenericName=Screensaver\n";
  text += std::string("Comment=") +
          (autostart ? "Lumarch in the background, ready for automatic mode" : COMMENT) + "\n";
  text +=
      "Exec=" +
      exec_value(i.program, autostart ? std::vector<std::string>{"--resident"} : std::vector<std::string>{}) +
      "\n";
  text += "TryExec=" + escaped_string(path_to_utf8(i.program)) + "\n";
  text += "Icon=" + i.id() + "\n";
  text += "Terminal=false\n";
  text += "Categories=Game;Simulation;\n";
  text += "Keywords=screensaver;space;battle;neon;\n";
  text += "StartupNotify=false\n";
  text += "StartupWMClass=" + i.window_class() + "\n";
  if (autostart) text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::vector<std::string> purge_preferences(const fs::path& settings_file) {
  std::vector<std::string> lines;
  const fs::path folder = fs::absolute(settings_file).parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return lines;
  const auto remove_one = [&](const fs::path& path) {
    std::error_code e;
    const bool folder_entry = fs::is_directory(fs::symlink_status(path, e));
    const auto removed =
        folder_entry ? fs::remove_all(path, e) : static_cast<std::uintmax_t>(fs::remove(path, e));
    if (e)
      lines.push_back("Could not remove " + path_to_utf8(path) + ": " + reason(e));
    else if (removed)
      lines.push_back("Removed " + path_to_utf8(path));
  };
  for (const char* name :
       {"duskline.log", "duskline.log.1", "duskline.log.2", "update-result.json", "update-result.json.tmp",
        "update-result.tmp", "update-pending.json", "update-pending.tmp", "instance.lock", "updates"})
    remove_one(folder / name);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (name.rfind(".settings-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
      remove_one(entry.path());
  }
  remove_one(fs::absolute(settings_file));
  if (fs::is_empty(folder, ec) && fs::remove(folder, ec)) lines.push_back("Removed " + path_to_utf8(folder));
  return lines;
}

}  // namespace lumarch::desktop
