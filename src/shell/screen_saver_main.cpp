// The program as Windows' screen saver ("Lumarch Stargaze.scr").
#include "shell/program.hpp"

int main(int argc, char** argv) {
  return lumarch::run_screen_saver(argc, argv);
}
