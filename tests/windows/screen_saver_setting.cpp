// The desktop integration's hold on Windows' screen-saver setting, for the
// Wine tests, through the same calls the launcher and --uninstall make:
//   screen_saver_setting use FOLDER        makes FOLDER's screen saver the user's
//   screen_saver_setting is FOLDER         prints 1 when it is, else 0
//   screen_saver_setting uninstall FOLDER  prints the uninstall's lines
// FOLDER holds the watch edition ("Lumarch-Watch.exe", "Lumarch Stargaze.scr").
#include <cstdio>
#include <exception>
#include <string>

#include "base/utf8_text.hpp"
#include "shell/desktop_integration.hpp"

int main(int argc, char** argv) {
  using namespace lumarch;
  const std::vector<std::string> args = program_arguments(argc, argv);
  if (args.size() != 3) return 2;
  const desktop::Installation installation{path_from_utf8(args[2]) / "Lumarch-Watch.exe", false, "Stargaze", ""};
  desktop::Places places;  // no Start menu: only the screen saver's setting is touched
  const auto integration = desktop::windows_integration(installation, places);
  try {
    if (args[1] == "use") {
      integration->use_as_system_screen_saver();
    } else if (args[1] == "is") {
      std::printf("%d\n", integration->is_system_screen_saver() ? 1 : 0);
    } else if (args[1] == "uninstall") {
      for (const std::string& line : integration->uninstall()) std::printf("%s\n", line.c_str());
    } else {
      return 2;
    }
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
  return 0;
}
