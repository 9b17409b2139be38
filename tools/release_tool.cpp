// lumarch-release: makes keys, signed release envelopes and test archives.
//
//   lumarch-release keygen KEY.pem                  write a new private key (0600, never over
//                                                   an existing file), print its public hex
//   lumarch-release pubkey KEY.pem                  print the public hex of a private key
//   lumarch-release sign --key KEY.pem --archive A.zip --version V --edition watch|playable
//                   [--platform linux-x86_64|windows-x86_64]
//                   [--expires-days N | --expires UNIX_SECONDS]
//                                                   print the signed envelope as JSON; the
//                                                   archive and the envelope pass the program's
//                                                   own checks first (default expiry: 30 days)
//   lumarch-release publish --out SITE --host HOST (--public-key HEX | --key KEY.pem)
//                   [--tls-cert P --tls-key P] [--site-root DIR] NAME.release.json...
//                                                   a static update site from signed releases,
//                                                   and its nginx configuration (docs/publishing.md)
//   lumarch-release zip OUT.zip [--file NAME=PATH] [--dir NAME/] [--symlink NAME=TARGET]
//                   [--mode NAME=OCTAL] [--encrypt NAME] [--declare-size NAME=BYTES]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "release_kit.hpp"
#include "release_publish.hpp"
#include "update/update_core.hpp"

namespace fs = std::filesystem;
namespace kit = lumarch::release_kit;
namespace update = lumarch::update;

namespace {

int usage() {
  std::fputs(
      "usage: lumarch-release keygen KEY.pem | pubkey KEY.pem |\n"
      "       sign --key KEY.pem --archive A.zip --version V --edition E [--platform P]\n"
      "            [--expires-days N | --expires T] |\n"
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

constexpr int DEFAULT_EXPIRY_DAYS = 30;
constexpr int MAX_EXPIRY_DAYS = 3650;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A new private key, written only where no file is, readable by its owner only.
int keygen(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec)))
    throw std::runtime_error(path.string() + " already exists; keygen never replaces a key");
  const std::string pem = kit::generate_key_pem();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < pem.size()) {
    const ssize_t n = ::write(fd, pem.data() + done, pem.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int saved = errno;
  const bool whole = done == pem.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(saved ? saved : EIO));
  }
  std::cout << kit::public_key_hex(pem) << "\n";
  return 0;
}

std::int64_t expiry(std::map<std::string, std::string>& opt) {
  if (opt.contains("--expires") && opt.contains("--expires-days"))
    throw std::runtime_error("give --expires-days or --expires, not both");
  if (opt.contains("--expires")) return std::stoll(opt["--expires"]);
  int days = DEFAULT_EXPIRY_DAYS;
  if (opt.contains("--expires-days")) {
    std::size_t end = 0;
    const std::string& text = opt["--expires-days"];
    days = std::stoi(text, &end);
    if (end != text.size() || days < 1 || days > MAX_EXPIRY_DAYS)
      throw std::runtime_error("--expires-days takes 1 to " + std::to_string(MAX_EXPIRY_DAYS) + " days");
  }
  return now_seconds() + std::int64_t{days} * 24 * 3600;
}

// What the archive's BUILD-INFO.json says against the manifest, field by field,
// for a refusal that tells the publisher what to fix.
std::string build_disagreement(const fs::path& stage, const kit::json& manifest) {
  std::error_code ec;
  if (!fs::is_regular_file(stage / "BUILD-INFO.json", ec)) return "it has no BUILD-INFO.json";
  const kit::json info = kit::json::parse(kit::read_file(stage / "BUILD-INFO.json"), nullptr, false);
  if (!info.is_object()) return "its BUILD-INFO.json is not a JSON object";
  const std::string platform = manifest["platform"].get<std::string>().starts_with("windows") ? "win32" : "linux";
  const std::pair<const char*, kit::json> expected[] = {
      {"version", manifest["version"]}, {"edition", manifest["edition"]}, {"platform", platform}};
  for (const auto& [field, value] : expected)
    if (info.value(field, kit::json()) != value)
      return std::string("its BUILD-INFO.json says ") + field + " " + info.value(field, kit::json()).dump() +
             ", the envelope would say " + value.dump();
  return "";
}

// Signs a release envelope, but only one the program would take: the edition,
// platform and version by its own rules, the archive by the same checks an
// update runs before it installs (every member, and BUILD-INFO.json agreeing).
int sign(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 2; i < argc; i += 2) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) throw std::runtime_error(flag + " needs a value");
    if (flag != "--key" && flag != "--archive" && flag != "--version" && flag != "--edition" &&
        flag != "--platform" && flag != "--expires" && flag != "--expires-days")
      throw std::runtime_error("unknown option " + flag);
    opt[flag] = argv[i + 1];
  }
  for (const char* needed : {"--key", "--archive", "--version", "--edition"})
    if (!opt.contains(needed)) throw std::runtime_error(std::string("sign needs ") + needed);
  kit::ManifestFields f;
  f.version = opt["--version"];
  f.edition = opt["--edition"];
  if (opt.contains("--platform")) f.platform = opt["--platform"];
  if (f.edition != "watch" && f.edition != "playable")
    throw std::runtime_error("unknown edition \"" + f.edition + "\" (watch or playable)");
  if (f.platform != "linux-x86_64" && f.platform != "windows-x86_64")
    throw std::runtime_error("unknown platform \"" + f.platform + "\" (linux-x86_64 or windows-x86_64)");
  try {
    update::version_tuple(f.version);
  } catch (const std::exception&) {
    throw std::runtime_error("version \"" + f.version +
                             "\" is not one the program takes (MAJOR.MINOR.PATCH, or with -preview)");
  }
  f.expires = expiry(opt);
  if (f.expires <= now_seconds()) throw std::runtime_error("the envelope would have expired already");

  const fs::path archive = opt["--archive"];
  const kit::json manifest = kit::manifest_for(archive, f);
  const std::string pem = kit::read_file(opt["--key"]);
  const kit::json envelope = kit::sign_payload(pem, manifest.dump());
  try {
    update::verify_release_with_key(envelope, f.edition, f.platform, std::nullopt, std::nullopt,
                                    kit::public_key_hex(pem));
  } catch (const std::exception& e) {
    throw std::runtime_error("the program would refuse this envelope: " + std::string(e.what()));
  }
  char folder_template[] = "/tmp/lumarch-sign-XXXXXX";
  if (!::mkdtemp(folder_template)) throw std::runtime_error(std::string("no scratch folder: ") + std::strerror(errno));
  const fs::path scratch = folder_template;
  std::string problem;
  try {
    update::extract_verified(archive, scratch / "stage", manifest);
  } catch (const std::exception& e) {
    problem = build_disagreement(scratch / "stage", manifest);
    if (problem.empty()) problem = e.what();
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (!problem.empty())
    throw std::runtime_error("the program would refuse " + archive.filename().string() + ": " + problem);
  std::cout << envelope.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc >= 2 && std::string(argv[1]) == "publish")
    return lumarch::release_publish::publish(std::vector<std::string>(argv + 2, argv + argc));
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "keygen") return argc == 3 ? keygen(argv[2]) : usage();
  if (command == "pubkey") {
    std::cout << kit::public_key_hex(kit::read_file(argv[2])) << "\n";
    return 0;
  }
  if (command == "sign") return sign(argc, argv);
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
