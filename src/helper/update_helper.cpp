// Lumarch-Update: applies an update the main program prepared, then exits.
#ifdef _WIN32
#include "helper/windows_apply.hpp"

int main() {
  namespace w = lumarch::update::windows;
  return w::windows_main(w::command_line_arguments());
}
#else
#include "helper/update_apply.hpp"

int main(int argc, char** argv) {
  return lumarch::update::helper_main(argc, argv);
}
#endif
