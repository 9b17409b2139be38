// The Linux run of the end-to-end update rig: the packaged watch programs of
// the two test versions, installed under /opt of a machine folder and started
// on the rig's X server. Shared by the test programs that drive it. The
// including test defines what support/test_packages.hpp needs.
#pragma once

#include "support/test_packages.hpp"
#include "support/update_e2e.hpp"

namespace lumarch::testing::e2e {

inline const std::map<std::string, std::string> PROGRAMS = {{"0.9.3-preview", LUMARCH_PROGRAM_CURRENT},
                                                            {"0.9.4-preview", LUMARCH_PROGRAM_NEXT}};

inline const Platform LINUX = {
    .id = "linux-x86_64",
    .program = "Lumarch-Watch",
    .helper = "Lumarch-Update",
    .programs_folder = "opt",
    .install_name = "lumarch",
    .settings_folder = "home/duskline",
    .newline = "\n",
    .settle_ms = 0,
    .command =
        [](const fs::path& program, const std::vector<std::string>& args) {
          std::vector<std::string> all = {program.string()};
          all.insert(all.end(), args.begin(), args.end());
          return all;
        },
    .path_text = [](const fs::path& p) { return p.string(); },
    .environment =
        [](const fs::path& machine) {
          const std::string home = (machine / "home").string();
          return std::vector<std::pair<std::string, std::string>>{
              {"DISPLAY", x::display.toStdString()},
              {"QT_QPA_PLATFORM", "xcb"},
              {"SDL_AUDIODRIVER", "dummy"},
              {"HOME", home},
              {"XDG_CONFIG_HOME", home},
              {"XDG_DATA_HOME", home + "/.local/share"},
              {"XDG_RUNTIME_DIR", home},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
        },
    .make_package =
        [](const fs::path& out, const std::string& version, const std::string& program_version) {
          return make_package(out, version, PROGRAMS.at(program_version));
        },
};

}  // namespace lumarch::testing::e2e
