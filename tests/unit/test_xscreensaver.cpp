// xscreensaver's list of display modes, edited as Lumarch edits it: one mode
// of its own added, rewritten or taken out, the user's other settings as they were.
#include <gtest/gtest.h>

#include "shell/xscreensaver.hpp"

using namespace lumarch::xscreensaver;

namespace {

// A user's file as xscreensaver writes it: settings around a list of three modes, one turned off.
const std::string USER =
    "# XScreenSaver Preferences File\n"
    "timeout:\t0:05:00\n"
    "lock:\t\tTrue\n"
    "mode:\t\tone\n"
    "selected:\t1\n"
    "programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze --root\t\t\t    \\n\\\n"
    "-\t\t\t\tqix --root\t\t\t    \\n\\\n"
    "  GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\n"
    "\n"
    "pointerHysteresis:\t10\n";

const std::string DEFAULTS =
    "! the app-defaults file\n"
    "*mode:\t\t\trandom\n"
    "*programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze --root\t\t\t    \\n\\\n"
    "\t\t\t\tattraction --root\t\t    \\n\\\n"
    "\n"
    "*pointerHysteresis:\t10\n";

const std::string NAME = "Lumarch Stargaze";
const std::string COMMAND = "'/home/ana/Lumarch Programs/Lumarch-Watch' --root";

std::string keys_but_the_list(const std::string& text) {
  std::string out;
  bool in_list = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind("programs:", 0) == 0) in_list = true;
    if (!in_list) out += line + "\n";
    if (in_list && (line.empty() || line.back() != '\\')) in_list = false;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(XScreenSaverList, OneModeOfOurOwnAndEverythingElseAsItWas) {
  ASSERT_EQ(modes(USER), (std::vector<std::string>{"maze --root", "-\t\t\t\tqix --root",
                                                    "GL: \t\t\t\tsuperquadrics --root"}));
  ASSERT_EQ(modes(DEFAULTS), (std::vector<std::string>{"maze --root", "attraction --root"}));
  EXPECT_EQ(modes("timeout: 0:10:00\n"), std::nullopt);

  // Added at the end; the other settings and modes stay.
  const std::string joined = with_mode(USER, DEFAULTS, NAME, COMMAND);
  EXPECT_EQ(modes(joined)->size(), 4u);
  EXPECT_EQ(modes(joined)->back(), "\"Lumarch Stargaze\"  " + COMMAND);
  EXPECT_EQ(mode_command(joined, NAME), COMMAND);
  EXPECT_EQ(keys_but_the_list(joined), keys_but_the_list(USER));
  const std::vector<std::string> listed = *modes(joined);
  EXPECT_EQ((std::vector<std::string>(listed.begin(), listed.end() - 1)), *modes(USER));

  // Again, or moved: rewritten in its place, never twice; a mode the user turned off stays off.
  const std::string moved = with_mode(joined, DEFAULTS, NAME, "/opt/Lumarch-Watch --root");
  EXPECT_EQ(modes(moved)->size(), 4u);
  EXPECT_EQ(mode_command(moved, NAME), "/opt/Lumarch-Watch --root");
  std::string off = joined;
  off.replace(off.find("\"Lumarch Stargaze\""), 0, "- ");
  EXPECT_EQ(modes(with_mode(off, DEFAULTS, NAME, COMMAND))->back(), "- \"Lumarch Stargaze\"  " + COMMAND);

  // Taken out again: the list as it was; another name is left alone.
  EXPECT_EQ(modes(without_mode(joined, NAME)), modes(USER));
  EXPECT_EQ(keys_but_the_list(without_mode(joined, NAME)), keys_but_the_list(USER));
  EXPECT_EQ(without_mode(USER, NAME), USER);
  EXPECT_EQ(mode_command(without_mode(joined, "Lumarch Skyreach"), NAME), COMMAND);

  // A file without a list, or no file: the defaults' modes first, so that none is lost.
  const std::string fresh = with_mode("timeout:\t0:05:00\n", DEFAULTS, NAME, COMMAND);
  EXPECT_EQ(modes(fresh), (std::vector<std::string>{"maze --root", "attraction --root", "\"Lumarch Stargaze\"  " + COMMAND}));
  EXPECT_EQ(fresh.rfind("timeout:\t0:05:00\n", 0), 0u);
  EXPECT_EQ(modes(with_mode("", "", NAME, COMMAND)), (std::vector<std::string>{"\"Lumarch Stargaze\"  " + COMMAND}));
}

TEST(XScreenSaverList, CommandsAreQuotedForTheShellAndReadBack) {
  struct Case {
    std::string program, command;
  };
  for (const Case& c : {Case{"/opt/lumarch/Lumarch-Watch", "/opt/lumarch/Lumarch-Watch --root"},
                        Case{"/home/ana/Jeux vidéo/Lumarch-Watch", "'/home/ana/Jeux vidéo/Lumarch-Watch' --root"},
                        Case{"/tmp/it's $HOME & more/Lumarch-Watch",
                             "'/tmp/it'\\''s $HOME & more/Lumarch-Watch' --root"}}) {
    EXPECT_EQ(shell_command({c.program, "--root"}), c.command);
    EXPECT_EQ(command_program(c.command), c.program);
  }
}

}  // namespace
