// The program's two doors: its own command line, and Windows' screen-saver
// command line for the same program as a ".scr" file.
#pragma once

namespace lumarch {

int run(int argc, char** argv);
int run_screen_saver(int argc, char** argv);

}  // namespace lumarch
