/*
 * Reads a screen-saver command line in two stages: first the switch letter and its optional value
 * are split apart, then the letter decides whether that value is required, optional or refused.
 * Errors come back as text in the command, whose mode may already be set by then, so callers must
 * look at `error` first.
 */
#include "shell/screen_saver_command.hpp"

#include <cctype>
#include <charconv>

namespace lumarch {

namespace {

// Takes the whole text or nothing: signs, trailing characters, overflow and 0 are refused. `out`
// may still change on a refusal ("12x" leaves 12), so only the result counts.
bool parse_window(const std::string& text, std::uint64_t& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, out);
  return first != last && std::isdigit(static_cast<unsigned char>(*first)) && ec == std::errc() &&
         end == last && out != 0;
}

}  // namespace

ScreenSaverCommand parse_screen_saver_command(const std::vector<std::string>& args) {
  ScreenSaverCommand command;
  if (args.size() < 2) return command;

  const std::string& word = args[1];
  const auto fail = [&command](std::string error) {
    command.error = std::move(error);
    return command;
  };
  if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return fail("Unexpected argument: " + word);
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
  std::string rest = word.substr(2);
  // Counts the arguments consumed: "/p:1234" uses 2, "/p 1234" uses 3, and anything beyond is an
  // error.
  std::size_t used = 2;
  if (!rest.empty() && rest.front() == ':') {
    rest.erase(0, 1);
  } else if (!rest.empty()) {
    return fail("Unexpected argument: " + word);
  } else if ((letter == 'p' || letter == 'c') && args.size() > 2) {
    rest = args[2];
    used = 3;
  }
  if (args.size() > used) return fail("Unexpected argument: " + args[used]);

  switch (letter) {
    case 's':
      // Catches "/s:" and "/s:5", which the split above lets through.
      if (word.size() != 2) return fail("Unexpected argument: " + word);
      command.mode = ScreenSaverMode::Show;
      return command;
    case 'p':
      command.mode = ScreenSaverMode::Preview;
      if (rest.empty()) return fail("The preview needs the window to draw in: /p WINDOW");
      break;
    case 'c':
      command.mode = ScreenSaverMode::Configure;
      // Both "/c" and "/c:" end here, with the window left at 0.
      if (rest.empty()) return command;
      break;
    default:
      return fail("Unexpected argument: " + word);
  }
  if (!parse_window(rest, command.window)) return fail("Not a window handle: " + rest);
  return command;
}

}  // namespace lumarch
