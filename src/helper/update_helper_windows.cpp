// Lumarch-Update.exe: applies an update the main program prepared, then exits.
#include "helper/windows_apply.hpp"

int main() {
  namespace w = lumarch::update::windows;
  return w::windows_main(w::command_line_arguments());
}
