// lumarch-release: makes keys, signed release envelopes and test archives.
//
//   lumarch-release keygen KEY.pem                  write a new private key, print its public hex
//   lumarch-release pubkey KEY.pem                  print the public hex of a private key
//   lumarch-release sign --key KEY.pem --archive A.zip --version V
//                   [--edition watch|playable] [--platform linux-x86_64|windows-x86_64]
//                   [--expires UNIX_SECONDS]         print the signed envelope as JSON
//   lumarch-release zip OUT.zip [--file NAME=PATH] [--dir NAME/] [--symlink NAME=TARGET]
//                   [--mode NAME=OCTAL] [--encrypt NAME] [--declare-size NAME=BYTES]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "release_kit.hpp"
#include "release_publish.hpp"

namespace kit = lumarch::release_kit;

namespace {

int usage() {
  std::fputs(
      "usage: lumarch-release keygen KEY.pem | pubkey KEY.pem |\n"
      "       sign --key KEY.pem --archive A.zip --version V [--edition E] [--platform P] [--expires T] |\n"
      "       publish --out SITE --host HOST --public-key HEX|--key KEY.pem [--tls-cert P --tls-key P] R.release.json... |\n"
      "       zip OUT.zip [--file NAME=PATH] [--dir NAME/] [--symlink NAME=TARGET] [--mode NAME=OCTAL]\n"
      "                   [--encrypt NAME] [--declare-size NAME=BYTES]\n",
      stderr);
  return 2;
}

std::pair<std::string, std::string> split_pair(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) throw std::runtime_error("expected NAME=VALUE, got " + text);
  return {text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc >= 2 && std::string(argv[1]) == "publish")
    return lumarch::release_publish::publish(std::vector<std::string>(argv + 2, argv + argc));
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "keygen") {
    const std::string pem = kit::generate_key_pem();
    std::ofstream(argv[2]) << pem;
    std::cout << kit::public_key_hex(pem) << "\n";
    return 0;
  }
  if (command == "pubkey") {
    std::cout << kit::public_key_hex(kit::read_file(argv[2])) << "\n";
    return 0;
  }
  if (command == "sign") {
    std::map<std::string, std::string> opt;
    for (int i = 2; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    if (!opt.contains("--key") || !opt.contains("--archive") || !opt.contains("--version")) return usage();
    kit::ManifestFields f;
    f.version = opt["--version"];
    if (opt.contains("--edition")) f.edition = opt["--edition"];
    if (opt.contains("--platform")) f.platform = opt["--platform"];
    f.expires = opt.contains("--expires")
                    ? std::stoll(opt["--expires"])
                    : std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(24 * 30))
                          .count();
    const kit::json manifest = kit::manifest_for(opt["--archive"], f);
    std::cout << kit::sign_payload(kit::read_file(opt["--key"]), manifest.dump()).dump() << "\n";
    return 0;
  }
  if (command == "zip") {
    std::vector<kit::Entry> entries;
    auto find = [&](const std::string& name) -> kit::Entry& {
      for (kit::Entry& e : entries)
        if (e.name == name) return e;
      throw std::runtime_error("no member " + name);
    };
    for (int i = 3; i + 1 < argc; i += 2) {
      const std::string flag = argv[i], value = argv[i + 1];
      if (flag == "--file") {
        const auto [name, path] = split_pair(value);
        entries.push_back(kit::file_entry(name, kit::read_file(path)));
      } else if (flag == "--dir") {
        entries.push_back(kit::dir_entry(value));
      } else if (flag == "--symlink") {
        const auto [name, target] = split_pair(value);
        entries.push_back(kit::link_entry(name, target));
      } else if (flag == "--mode") {
        const auto [name, mode] = split_pair(value);
        find(name).mode = static_cast<std::uint32_t>(std::stoul(mode, nullptr, 8));
      } else if (flag == "--encrypt") {
        find(value).encrypted = true;
      } else if (flag == "--declare-size") {
        const auto [name, size] = split_pair(value);
        find(name).declared_size = static_cast<std::uint32_t>(std::stoul(size));
      } else {
        return usage();
      }
    }
    kit::write_zip(argv[2], entries);
    return 0;
  }
  return usage();
} catch (const std::exception& e) {
  std::fprintf(stderr, "lumarch-release: %s\n", e.what());
  return 1;
}
