// Windows' screen-saver command line, in every form Windows and its settings use.
#include <gtest/gtest.h>

#include "shell/screen_saver_command.hpp"

using namespace lumarch;

namespace {

// One command line and the result it must give. In rows with an error text only that text is
// compared, so their mode and window have no effect on the outcome.
struct Case {
  std::vector<std::string> args;  // after the program
  ScreenSaverMode mode;
  std::uint64_t window;
  std::string error;  // the start of the message, empty for none
};

// Each row is parsed on its own, so a new form only needs a new row. Rows without an error must
// match in message, mode and window.
TEST(ScreenSaverCommand, EveryFormWindowsUsesAndWhatItRefuses) {
  using enum ScreenSaverMode;
  // The handle limits sit side by side: 18446744073709551615 is the largest 64-bit value and
  // passes, while one more is refused instead of wrapping to 0.
  const std::vector<Case> cases = {
      {{}, Configure, 0, ""},
      {{"/s"}, Show, 0, ""},
      {{"-s"}, Show, 0, ""},
      {{"/S"}, Show, 0, ""},
      {{"/p", "1234"}, Preview, 1234, ""},
      {{"/P:1234"}, Preview, 1234, ""},
      {{"-p", "18446744073709551615"}, Preview, 18446744073709551615u, ""},
      {{"/c"}, Configure, 0, ""},
      {{"/C:590"}, Configure, 590, ""},
      {{"/c", "590"}, Configure, 590, ""},
      {{"/p"}, Preview, 0, "The preview needs the window"},
      {{"/p:"}, Preview, 0, "The preview needs the window"},
      {{"/p", "0"}, Preview, 0, "Not a window handle: 0"},
      {{"/p", "-5"}, Preview, 0, "Not a window handle: -5"},
      {{"/p", "12ab"}, Preview, 0, "Not a window handle: 12ab"},
      {{"/p", "18446744073709551616"}, Preview, 0, "Not a window handle"},
      {{"/c:+3"}, Configure, 0, "Not a window handle: +3"},
      {{"/s", "5"}, Show, 0, "Unexpected argument: 5"},
      {{"/s:5"}, Show, 0, "Unexpected argument: /s:5"},
      {{"/save"}, Show, 0, "Unexpected argument: /save"},
      {{"/a"}, Configure, 0, "Unexpected argument: /a"},
      {{"s"}, Configure, 0, "Unexpected argument: s"},
      {{"/"}, Configure, 0, "Unexpected argument: /"},
      {{"/p", "1", "2"}, Preview, 0, "Unexpected argument: 2"},
      {{"--watch"}, Configure, 0, "Unexpected argument: --watch"},
  };
  for (const Case& c : cases) {
    // The parser expects the program name first, as in argv, so it goes in front of the row's
    // arguments.
    std::vector<std::string> args = {"Lumarch Stargaze.scr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ScreenSaverCommand command = parse_screen_saver_command(args);
    const std::string what = ::testing::PrintToString(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(command.error, "") << what;
      EXPECT_EQ(command.mode, c.mode) << what;
      EXPECT_EQ(command.window, c.window) << what;
    } else {
      // rfind with position 0 matches only at the start, so a row may give just the opening words,
      // as the overflowing handle does.
      EXPECT_EQ(command.error.rfind(c.error, 0), 0u) << what << " gave \"" << command.error << "\"";
    }
  }
}

}  // namespace
