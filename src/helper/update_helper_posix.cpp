// Lumarch-Update: applies an update the main program prepared, then exits.
#include "helper/update_apply.hpp"

int main(int argc, char** argv) {
  return lumarch::update::helper_main(argc, argv);
}
