// The update helper with one test hook: it stops itself (SIGSTOP) when the
// transaction reaches the step named by LUMARCH_STOP_AT, so a test can kill it
// with SIGKILL at exactly that point. Otherwise it is the released helper.
#include <signal.h>

#include <cstdlib>
#include <string>

#include "helper/update_apply.hpp"

int main(int argc, char** argv) {
  if (const char* at = std::getenv("LUMARCH_STOP_AT")) {
    lumarch::update::set_step_hook([stop = std::string(at)](const char* step) {
      if (stop == step) ::raise(SIGSTOP);
    });
  }
  return lumarch::update::helper_main(argc, argv);
}
