/*
 * Reads and rewrites the mode list inside an xscreensaver settings text, working on strings alone.
 * find_list locates the list and splits it into modes, while parse_mode and mode_text take one
 * mode apart and put it together again. An edit changes the vector of modes and has with_list lay
 * out a new block where the old one stood, so lines outside the list keep their text and order.
 * shell_command and command_program stand apart: one builds a quoted command line, the other reads
 * its first word back.
 */
#include "shell/xscreensaver.hpp"

#include <sstream>

namespace lumarch::xscreensaver {

namespace {

// Text of nothing but spaces and tabs gives an empty string, which find_list uses to drop empty
// modes.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where the list is in a text's lines: its first and last line, and its modes.
struct List {
  // `last` is inclusive, and equals `first` when the list fits on one line.
  std::size_t first = 0, last = 0;
  std::vector<std::string> modes;
};

// The key must start its line, and the first match wins. Removing the star leaves "programs:" in
// both cases, so the value begins at character 9 either way.
std::optional<List> find_list(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string key = lines[i];
    if (key.rfind("*programs:", 0) == 0)
      key.erase(0, 1);
    else if (key.rfind("programs:", 0) != 0)
      continue;
    List list{i, i, {}};
    // The value runs on while a line ends with a backslash.
    std::string value = key.substr(9);
    // Each round drops the backslash and appends the next line. A backslash on the text's very
    // last line has nothing to join and is removed after the loop.
    while (!value.empty() && value.back() == '\\' && list.last + 1 < lines.size()) {
      value.pop_back();
      value += lines[++list.last];
    }
    if (!value.empty() && value.back() == '\\') value.pop_back();
    // The separator is the two characters backslash and n, not a newline, hence the step of 2.
    // From "a \n b \n" come "a", "b" and an empty tail, which is dropped.
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t end = value.find("\\n", at);
      const std::string mode = trimmed(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (!mode.empty()) list.modes.push_back(mode);
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return list;
  }
  return std::nullopt;
}

// A mode's parts: "-" when turned off, a visual such as "GL:", the name, the command.
struct Mode {
  bool off = false;
  std::string visual, name, command;
};

// Takes the parts off the front in order. `- GL: "Name" cmd -root` gives off, "GL:", "Name" and
// "cmd -root"; a part that is absent stays empty.
Mode parse_mode(const std::string& text) {
  Mode m;
  std::string rest = trimmed(text);
  if (!rest.empty() && rest.front() == '-') {
    m.off = true;
    rest = trimmed(rest.substr(1));
  }
  const auto space = rest.find_first_of(" \t");
  const std::string first = rest.substr(0, space);
  // The test for a quote keeps a name such as "Foo: bar" from being split, as its first word also
  // ends with a colon.
  if (!first.empty() && first.back() == ':' && first.find('"') == std::string::npos) {
    m.visual = first;
    rest = trimmed(space == std::string::npos ? "" : rest.substr(space));
  }
  if (!rest.empty() && rest.front() == '"') {
    const auto close = rest.find('"', 1);
    // Without a closing quote there is no name, and the whole rest becomes the command.
    if (close != std::string::npos) {
      m.name = rest.substr(1, close - 1);
      rest = trimmed(rest.substr(close + 1));
    }
  }
  m.command = rest;
  return m;
}

// The reverse of parse_mode, with the spacing made uniform: a mode that is off, with visual GL:,
// name N and command c, becomes `- GL: "N"  c`.
std::string mode_text(const Mode& m) {
  std::string text = m.off ? "-" : "";
  if (!m.visual.empty()) text += (text.empty() ? "" : " ") + m.visual;
  if (!m.name.empty()) text += (text.empty() ? "" : " ") + ("\"" + m.name + "\"");
  return text + (text.empty() ? "" : "  ") + m.command;
}

// The list as xscreensaver itself writes it.
std::vector<std::string> list_lines(const std::vector<std::string>& modes) {
  std::vector<std::string> lines = {"programs:\t\t\t\t\t\t\t\t      \\"};
  // Each mode ends with the \n separator, and all but the last also with a backslash that carries
  // the list on to the next line.
  for (std::size_t i = 0; i < modes.size(); ++i)
    lines.push_back("\t\t\t\t" + modes[i] + "\t\t\t    \\n" + (i + 1 < modes.size() ? "\\" : ""));
  // With no modes the key line must lose its backslash, or the setting below it would be read as
  // part of the list.
  if (modes.empty()) lines.front().pop_back();
  return lines;
}

// Ends each line with a newline, so a text whose last line had none gains one.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `settings` with its list replaced by `modes` (or the list added at the end).
std::string with_list(const std::string& settings, const std::vector<std::string>& modes) {
  std::vector<std::string> lines = lines_of(settings);
  const std::vector<std::string> block = list_lines(modes);
  if (const auto list = find_list(lines)) {
    // erase takes an end past the last element, hence the + 1. The index `first` still marks the
    // right place afterwards, because only lines from there on were removed.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(list->first),
                lines.begin() + static_cast<std::ptrdiff_t>(list->last) + 1);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(list->first), block.begin(), block.end());
  } else {
    lines.insert(lines.end(), block.begin(), block.end());
  }
  return joined(lines);
}

}  // namespace

std::optional<std::vector<std::string>> modes(const std::string& settings) {
  const auto list = find_list(lines_of(settings));
  if (!list) return std::nullopt;
  return list->modes;
}

// Names must match exactly, and the first match wins; a mode that is turned off still gives its
// command.
std::optional<std::string> mode_command(const std::string& settings, const std::string& name) {
  for (const std::string& text : modes(settings).value_or(std::vector<std::string>{})) {
    const Mode m = parse_mode(text);
    if (m.name == name) return m.command;
  }
  return std::nullopt;
}

std::string with_mode(const std::string& settings, const std::string& defaults, const std::string& name,
                      const std::string& command) {
  // A list that is present but empty counts as the user's own, so `defaults` is used only when
  // `settings` has no list at all.
  std::vector<std::string> list =
      modes(settings).value_or(modes(defaults).value_or(std::vector<std::string>{}));
  bool found = false;
  for (std::string& text : list) {
    Mode m = parse_mode(text);
    if (m.name != name) continue;
    // Only the command changes, so the off mark and visual survive; the loop goes on, and further
    // modes of the same name are rewritten too.
    m.command = command;
    text = mode_text(m);
    found = true;
  }
  if (!found) list.push_back(mode_text(Mode{false, "", name, command}));
  return with_list(settings, list);
}

std::string without_mode(const std::string& settings, const std::string& name) {
  const auto list = modes(settings);
  if (!list) return settings;
  std::vector<std::string> kept;
  for (const std::string& text : *list)
    if (parse_mode(text).name != name) kept.push_back(text);
  // Nothing was removed, so the text goes back exactly as it came, without the list being laid out
  // anew.
  if (kept.size() == list->size()) return settings;
  return with_list(settings, kept);
}

std::string shell_command(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    // An empty word is not plain: it is written as '' so that the argument is not lost.
    const bool plain =
        !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                                "_./-=+:,@%") == std::string::npos;
    if (plain) {
      command += word;
      continue;
    }
    command += '\'';
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (const char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += '\'';
  }
  return command;
}

// Undoes the quoting of shell_command: `'/opt/my app/run' --full` gives /opt/my app/run. For a
// blank command the search returns npos, the loop never runs and the result is empty.
std::string command_program(const std::string& command) {
  std::string word;
  bool quoted = false;
  for (std::size_t i = command.find_first_not_of(" \t"); i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == '\\' && !quoted && i + 1 < command.size()) {
      word += command[++i];
    } else if ((c == ' ' || c == '\t') && !quoted) {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

}  // namespace lumarch::xscreensaver
