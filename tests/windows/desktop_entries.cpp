// The desktop integration on Windows, for the Wine tests, through the same
// calls the launcher, the program's start and --uninstall make:
//   desktop_entries use EDITION FOLDER        makes FOLDER's screen saver the user's
//   desktop_entries is EDITION FOLDER         prints 1 when it is, else 0
//   desktop_entries login EDITION FOLDER      turns its start at log-in on, prints what it says
//   desktop_entries ensure EDITION FOLDER     a packaged start's upkeep; prints what it did
//   desktop_entries uninstall EDITION FOLDER  prints the uninstall's lines
// EDITION is watch or playable; FOLDER holds its programs ("Lumarch-Watch.exe",
// "Lumarch Stargaze.scr" or Skyreach's). The Start menu is a folder "menu" in FOLDER's parent.
#include <cstdio>
#include <exception>
#include <string>

#include "base/utf8_text.hpp"
#include "shell/desktop_integration.hpp"

int main(int argc, char** argv) {
  using namespace lumarch;
  namespace fs = std::filesystem;
  const std::vector<std::string> args = program_arguments(argc, argv);
  if (args.size() != 4 || (args[2] != "watch" && args[2] != "playable")) return 2;
  const bool playable = args[2] == "playable";
  const fs::path folder = path_from_utf8(args[3]);
  const desktop::Installation installation{folder / (playable ? "Lumarch-Skyreach.exe" : "Lumarch-Watch.exe"),
                                           playable, playable ? "Skyreach" : "Stargaze", "0.9.3-preview"};
  desktop::Places places;
  places.applications = folder.parent_path() / "menu";
  const auto integration = desktop::windows_integration(installation, places);
  try {
    const std::string& verb = args[1];
    if (verb == "use") {
      integration->use_as_system_screen_saver();
    } else if (verb == "is") {
      std::printf("%d\n", integration->is_system_screen_saver() ? 1 : 0);
    } else if (verb == "login") {
      std::printf("%s\n", integration->set_start_at_login(true).c_str());
    } else if (verb == "ensure") {
      std::printf("%s\n", integration->ensure_menu_entry().c_str());
    } else if (verb == "uninstall") {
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
