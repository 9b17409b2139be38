/*
 * Passes the command line to run and returns its result as the exit code.
 */
#include "shell/program.hpp"

int main(int argc, char** argv) {
  return lumarch::run(argc, argv);
}
