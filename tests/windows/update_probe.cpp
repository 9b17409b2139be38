// The update transport of the Windows build, one step per run, for the Wine
// tests: prints one JSON line with what the step returned or the message it
// failed with.
//   update_probe check SETTINGS_DIR
//   update_probe download RESPONSE_FILE SETTINGS_DIR
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf8_text.hpp"
#include "update/update_client.hpp"

using lumarch::update::json;

int main(int argc, char** argv) {
  const std::vector<std::string> args = lumarch::program_arguments(argc, argv);
  json out;
  try {
    if (args.size() == 3 && args[1] == "check") {
      const auto offer = lumarch::update::check_release("watch", lumarch::path_from_utf8(args[2]));
      out["offer"] = offer ? *offer : json(nullptr);
    } else if (args.size() == 4 && args[1] == "download") {
      std::ifstream in(lumarch::path_from_utf8(args[2]), std::ios::binary);
      const json response = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
      const auto archive =
          lumarch::update::download_release(response, "watch", lumarch::path_from_utf8(args[3]));
      out["archive"] = lumarch::path_to_utf8(archive);
    } else {
      std::fprintf(stderr, "usage: update_probe check SETTINGS_DIR | download RESPONSE_FILE SETTINGS_DIR\n");
      return 2;
    }
  } catch (const lumarch::update::UpdateError& e) {
    out["error"] = e.what();
  } catch (const std::exception& e) {
    out["error"] = std::string("other: ") + e.what();
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
