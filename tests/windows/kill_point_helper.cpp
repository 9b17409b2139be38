// The Windows update helper with a test hook, for the Wine kill table: with
// LUMARCH_STOP_AT it halts for good at that step of the transaction, after
// writing its process id to LUMARCH_STOP_FILE, so the test can end it there
// with taskkill /F; with LUMARCH_STEP_LOG it writes each step it passes with a
// time in microseconds. Otherwise it is the released helper.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper/windows_apply.hpp"

namespace {

double microseconds() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(frequency);
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void write_whole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  if (std::FILE* f = std::fopen(temporary.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

}  // namespace

int main() {
  namespace w = lumarch::update::windows;
  const std::string stop_at = variable("LUMARCH_STOP_AT"), stop_file = variable("LUMARCH_STOP_FILE"),
                    step_log = variable("LUMARCH_STEP_LOG");
  std::string steps;
  w::set_step_hook([&](const char* step) {
    steps += std::string(step) + " " + std::to_string(microseconds()) + "\n";
    // Between the two moves of a swap only the time is noted: the window
    // without an installation folder is what the log measures.
    const std::string name = step;
    if (!step_log.empty() && name != "backed_up" && name != "new_moved_out") write_whole(step_log, steps);
    if (name == stop_at) {
      write_whole(stop_file, std::to_string(GetCurrentProcessId()) + "\n");
      Sleep(INFINITE);
    }
  });
  return w::windows_main(w::command_line_arguments());
}
