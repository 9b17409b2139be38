/*
 * Holds what both desktops' integrations build on: naming an edition, composing a desktop entry
 * and reading one back, and clearing the preferences folder. `desktop_entry` passes the program
 * through `exec_value` on its way to disk; `entry_program` goes the other way, through
 * `read_file`, `entry_value` and `exec_program`, and `belongs_elsewhere` judges the path that
 * comes out. The two directions must change together, or an installation no longer recognises its
 * own entries. The functions share no state: they work from their arguments, the environment and
 * the disk.
 */
#include "shell/desktop_integration.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/utf8_text.hpp"
#include "base/whole_file.hpp"
#include "shell/desktop_common.hpp"

namespace lumarch::desktop {

namespace detail {

// An empty file gives an empty string, a file that cannot be opened gives nothing. Binary mode
// keeps line ends as they are, so callers can compare the result with freshly built text byte for
// byte.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string reason(const std::error_code& ec) {
  return ec.message();
}

void write_whole(const fs::path& path, const std::string& text) {
  if (const auto failure = write_file_whole(path, text)) {
    // The exception's text ends up in sentences for the user: the folder is named when `written`
    // is false, the file and the reason otherwise.
    if (!failure->written) throw std::runtime_error(path_to_utf8(path.parent_path()) + " cannot be written");
    throw std::runtime_error(path_to_utf8(path) + ": " + failure->reason);
  }
}

// The value of `key` in the [Desktop Entry] group of a desktop entry's text.
std::optional<std::string> entry_value(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  bool in_group = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Each header line switches the group on or off, so an `Exec` under another group, such as a
      // desktop action, is not taken for the program's.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Spaces around "=" do not count: "Exec = /opt/x" gives the name "Exec" and the value
    // "/opt/x". The name is compared whole, so "Name[de]" does not answer for "Name".
    std::string name = line.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::size_t start = eq + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    // The first match wins and is returned still escaped; "Exec=" alone gives an empty string, not
    // nothing.
    return line.substr(start);
  }
  return std::nullopt;
}

// A string value as a desktop entry keeps it.
std::string escaped_string(const std::string& text) {
  std::string out;
  // A space needs its escape only in first place, where a reader would skip it as padding after
  // "=": " a" becomes "\sa", while "a b" stays as it is.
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
    // A lone backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    // Stepping past the escaped character here keeps it from being read twice: two backslashes and
    // an "n" give one backslash and an "n", not a line break.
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
  // An entry without Exec gives an empty path rather than nothing. `belongs_elsewhere` is false
  // for it, so callers may replace or remove such an entry.
  if (!exec) return fs::path();
  return path_from_utf8(exec_program(*exec));
}

bool same_program(const fs::path& a, const fs::path& b) {
  // Compares spelling only: "/opt/./x" equals "/opt/x", links are not followed, and neither
  // program has to exist.
  return a.lexically_normal() == b.lexically_normal();
}

// Whether an entry that starts `other` belongs to another installation still there.
bool belongs_elsewhere(const fs::path& other, const fs::path& mine) {
  std::error_code ec;
  // All three must hold. A program that is gone, or cannot be looked up, no longer protects its
  // entry, which is how a moved installation gets its entries back.
  return !other.empty() && !same_program(other, mine) && fs::is_regular_file(other, ec);
}

void removal(const fs::path& path, const std::string& what, std::vector<std::string>& lines) {
  std::error_code ec;
  // `fs::remove` returns false without an error when there was nothing at `path`; that case adds
  // no line.
  if (fs::remove(path, ec)) {
    lines.push_back("Removed " + what + ": " + path_to_utf8(path));
  } else if (ec) {
    lines.push_back("Could not remove " + what + ": " + path_to_utf8(path) + ": " + reason(ec));
  }
}

fs::path environment_folder(const char* name) {
  const auto value = environment_utf8(name);
  if (!value || value->empty()) return {};
  const fs::path p = path_from_utf8(*value);
  // A relative folder would depend on the working directory, so it counts as unset.
  return p.is_absolute() ? p : fs::path();
}

}  // namespace detail

using namespace detail;

namespace {}  // namespace

std::string Installation::id() const {
  return edition_id(playable);
}

std::string Installation::name() const {
  // The edition's own word, without the release note after the dash.
  std::string edition = edition_name;
  // "Stargaze — preview" has the separator at byte 8 and is cut to "Stargaze"; a name without it
  // stays whole.
  if (const auto dash = edition.find(" \xE2\x80\x94 "); dash != std::string::npos) edition.resize(dash);
  return "Lumarch " + edition;
}

std::string Installation::window_class() const {
  fs::path file = program.filename();
  // Only ".exe" is dropped, so a dot elsewhere in a program's name survives.
  if (file.extension() == ".exe") file.replace_extension();
  return path_to_utf8(file);
}

std::string edition_title(bool playable) {
  return playable ? "Lumarch Skyreach" : "Lumarch Stargaze";
}

// Entries and icons on disk are found again by this text: a changed id would leave the existing
// ones behind.
std::string edition_id(bool playable) {
  return playable ? "lumarch-skyreach" : "lumarch-watch";
}

std::string detail::other_edition_stopped(bool playable) {
  return edition_title(!playable) + " no longer starts when you log in: one edition starts at a time.";
}

std::optional<bool> edition_of_program(const fs::path& program) {
  // The stem drops the last extension, so "Lumarch-Watch.exe" and "Lumarch Stargaze.scr" both come
  // out as the watch edition.
  const std::string name = path_to_utf8(program.stem());
  if (name == "Lumarch-Skyreach" || name == "Lumarch Skyreach") return true;
  if (name == "Lumarch-Watch" || name == "Lumarch Stargaze") return false;
  return std::nullopt;
}

fs::path Installation::screen_saver() const {
  return folder() / (playable ? "Lumarch Skyreach.scr" : "Lumarch Stargaze.scr");
}

fs::path program_beside_screen_saver(const fs::path& screen_saver, bool playable) {
  return screen_saver.parent_path() / (playable ? "Lumarch-Skyreach.exe" : "Lumarch-Watch.exe");
}

void Integration::use_as_system_screen_saver() {
  throw std::runtime_error("This desktop has no screen-saver setting that Lumarch can take.");
}

std::string exec_value(const fs::path& program, const std::vector<std::string>& args) {
  // GLib looks the program up as the entry spells it, before "%%" becomes "%",
  // and drops an entry whose program it cannot find: a path with "%" is
  // started through env, which GLib finds, and which gets the path as meant.
  std::vector<std::string> words = {path_to_utf8(program)};
  // `exec_program` skips this "env" again when it reads the value back.
  if (words.front().find('%') != std::string::npos) words.insert(words.begin(), "env");
  words.insert(words.end(), args.begin(), args.end());
  std::string value;
  for (const std::string& word : words) {
    if (!value.empty()) value += ' ';
    // An empty word is quoted too, as it would otherwise vanish between two spaces.
    const bool plain = !word.empty() && word.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos;
    if (plain) {
      value += word;
      continue;
    }
    value += '"';
    for (const char c : word) {
      // Inside double quotes these four characters need a backslash; the other reserved ones are
      // covered by the quotes.
      if (c == '"' || c == '`' || c == '$' || c == '\\') value += '\\';
      value += c;
    }
    value += '"';
  }
  std::string fields;
  // The layers go on in a fixed order: quotes, then "%", then the string escapes. "/opt/a$b" is
  // quoted as "/opt/a\$b", and the last step doubles that backslash in the file. `exec_program`
  // takes the string escapes off first.
  for (const char c : value) fields += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped_string(fields);
}

std::string exec_program(const std::string& exec) {
  const std::string value = unescaped_string(exec);
  std::size_t i = 0;
  // One word of the value, quoted or not, from `i` on.
  const auto next_word = [&] {
    std::string word;
    while (i < value.size() && value[i] == ' ') ++i;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // word.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        word += value[i];
      }
      if (i < value.size()) ++i;
    } else {
      for (; i < value.size() && value[i] != ' '; ++i) word += value[i];
    }
    return word;
  };
  std::string word = next_word();
  if (word == "env") word = next_word();
  std::string out;
  for (std::size_t k = 0; k < word.size(); ++k) {
    out += word[k];
    // Skips the second of a pair, so "50%%" gives "50%"; a single "%" is kept.
    if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
  }
  return out;
}

// The same installation must give the same text each time: callers compare it with the file to
// decide whether to write.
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
  // TryExec is a plain path, not a command line, so it gets the string escapes but neither quotes
  // nor doubled "%". Desktops hide an entry whose TryExec program is not found.
  text += "TryExec=" + escaped_string(path_to_utf8(i.program)) + "\n";
  // Must match the icon's file name without its extension, which is built from the same id.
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
  // Made absolute first, because a bare file name has an empty parent path.
  const fs::path folder = fs::absolute(settings_file).parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return lines;
  const auto remove_one = [&](const fs::path& path) {
    std::error_code e;
    // Looks at the entry itself, not through a link: for a link to a folder, only the link is
    // removed.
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
        "update-result.tmp", "update-pending.json", "update-pending.tmp", "updates"})
    remove_one(folder / name);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (name.rfind(".settings-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
      remove_one(entry.path());
  }
  remove_one(fs::absolute(settings_file));
  // `fs::remove` takes only an empty folder, so whatever else is in it keeps it in place.
  if (fs::is_empty(folder, ec) && fs::remove(folder, ec)) lines.push_back("Removed " + path_to_utf8(folder));
  return lines;
}

}  // namespace lumarch::desktop
