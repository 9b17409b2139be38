/*
 * Turns signed releases into a folder that nginx can serve as an update site: archives named by
 * their SHA-256, one JSON response per edition and platform, and the server configuration. publish
 * drives it: parse_options settles the settings, read_release checks each envelope and its archive
 * and returns a Release, and the newest Release of each edition and platform becomes the offer.
 * Releases are read and responses built in memory first, so a release refused there leaves the
 * site untouched. Files are written through write_whole, which swaps them in by rename, archives
 * before responses. Failures travel as exceptions, which publish leaves to its caller.
 */
#include "release_publish.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "release_kit.hpp"
#include "update/update_client.hpp"
#include "update/update_core.hpp"
#include "update/update_files.hpp"

namespace fs = std::filesystem;

namespace lumarch::release_publish {

namespace {

using json = update::json;

// The only editions and platforms a site answers for; their names are the only
// outside text that ever becomes part of a file name here.
constexpr std::array<const char*, 2> EDITIONS = {"watch", "playable"};
// Both lists feed the checks in read_release and the map in nginx_config, so a name added here is
// accepted and mapped at once. The names enter a regular expression there without escaping, so
// they must hold no character special to one.
constexpr std::array<const char*, 2> PLATFORMS = {"linux-x86_64", "windows-x86_64"};

constexpr const char* ENVELOPE_SUFFIX = ".release.json";
constexpr std::int64_t DAY = 86400;

// Being noreturn, it lets the code after a failed check use an optional or a parsed value without
// another branch.
[[noreturn]] void refuse(const std::string& why) {
  throw std::runtime_error(why);
}

// Hands back the list's own spelling. A JSON null, which read_release passes for a missing member,
// is no string and so gives nullopt like an unknown name.
std::optional<std::string> whitelisted(const json& value, const auto& names) {
  if (!value.is_string()) return std::nullopt;
  for (const char* name : names)
    if (value.get<std::string>() == name) return std::string(name);
  return std::nullopt;
}

// The text stays empty when gmtime_r cannot express the time, as with INT64_MAX, whose year does
// not fit in tm.
std::string utc_day(std::int64_t t) {
  const std::time_t time = static_cast<std::time_t>(t);
  std::tm tm{};
  char text[32] = "";
  if (::gmtime_r(&time, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ------------------------------------------------------------------ options

struct Options {
  fs::path out;
  std::string host;
  std::string public_key;  // 64 lower-case hex digits
  // Text for nginx's configuration only: the certificate and key are not opened here, and
  // site_root is the site folder as the web server sees it, which may differ from out.
  std::string tls_cert, tls_key, site_root;
  std::vector<fs::path> releases;
};

// A host name as the programs are built with it: DNS labels, no scheme, port or path.
bool is_host_name(const std::string& host) {
  // A label has 1 to 63 characters, 1 + up to 61 + 1, and begins and ends with a letter or digit:
  // "a-b.test" matches, while "-a.test", "a..test" and "a.test:443" do not.
  static const std::regex LABELS(
      "[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*");
  // The length is tested first, so the expression is only run on a short string.
  return host.size() <= 253 && std::regex_match(host, LABELS);
}

// A path that can stand in nginx's configuration as it is: absolute, and
// nothing nginx would read as a variable, a quote, an escape or the end of a
// directive.
bool is_plain_path(const std::string& path) {
  static const std::regex PLAIN("/[A-Za-z0-9/._+@%,=:~-]*");
  return std::regex_match(path, PLAIN);
}

// One spelling of the key matters because parse_options compares it as text with the half derived
// from --key.
std::string lower_hex_key(const std::string& text) {
  static const std::regex HEX("[0-9A-Fa-f]{64}");
  if (!std::regex_match(text, HEX))
    refuse("publish: --public-key takes the release key's 64 hexadecimal digits");
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// First sorts the arguments into release paths and option values, then checks the settings in
// order of need: the host must be known before the default certificate paths are built from it.
Options parse_options(const std::vector<std::string>& args) {
  static const std::array<const char*, 7> VALUED = {"--out",      "--host",    "--public-key", "--key",
                                                    "--tls-cert", "--tls-key", "--site-root"};
  std::map<std::string, std::string> given;
  Options o;
  bool only_releases = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The a.empty() test guards a[0]. After "--" everything is a path, so a release may be called
    // "-x.release.json"; before it, a lone "-" counts as an unknown option.
    if (only_releases || a.empty() || a[0] != '-') {
      o.releases.emplace_back(a);
      continue;
    }
    if (a == "--") {
      only_releases = true;
      continue;
    }
    bool known = false;
    for (const char* name : VALUED) known |= a == name;
    if (!known) refuse("publish: unknown option " + a);
    if (i + 1 >= args.size()) refuse("publish: " + a + " needs a value");
    if (given.contains(a)) refuse("publish: " + a + " is given twice");
    // The next argument is the value whatever it looks like, even with a leading dash. Moving i on
    // keeps the loop from reading it again as a release or an option.
    given[a] = args[++i];
  }

  if (!given.contains("--out")) refuse("publish: say where the site goes with --out SITE");
  o.out = given["--out"];
  if (!given.contains("--host"))
    refuse("publish: name the update host with --host (as the programs were built)");
  o.host = given["--host"];
  if (!is_host_name(o.host))
    refuse("publish: --host takes the update host's name alone (no https://, port or path), not " + o.host);

  if (given.contains("--public-key")) o.public_key = lower_hex_key(given["--public-key"]);
  // The private key serves only to derive the public half, which is all that Options keeps. Given
  // with --public-key the two must agree; given alone it is enough.
  if (given.contains("--key")) {
    const std::string derived = release_kit::public_key_hex(release_kit::read_file(given["--key"]));
    if (!o.public_key.empty() && o.public_key != derived)
      refuse("publish: --key " + given["--key"] + " is not the private half of --public-key " + o.public_key);
    o.public_key = derived;
  }
  if (o.public_key.empty())
    refuse(
        "publish: give the release key to check the signatures against: --public-key HEX or --key KEY.pem");

  // The default follows the folder layout of Let's Encrypt. The host can stand in the path because
  // is_host_name has already ruled out slashes and empty labels.
  o.tls_cert = given.contains("--tls-cert") ? given["--tls-cert"]
                                            : "/etc/letsencrypt/live/" + o.host + "/fullchain.pem";
  o.tls_key =
      given.contains("--tls-key") ? given["--tls-key"] : "/etc/letsencrypt/live/" + o.host + "/privkey.pem";
  // A relative --out is made absolute by text alone, so the folder need not exist yet and links
  // are not followed. Run in /srv, "site/" becomes "/srv/site/" and then, without its last slash,
  // "/srv/site"; a bare "/" is kept.
  std::string root =
      given.contains("--site-root") ? given["--site-root"] : fs::absolute(o.out).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  o.site_root = root;
  // Defaults go through the same test as given values. An --out whose absolute path holds a space
  // is therefore refused unless --site-root names a plain one.
  for (const auto& [option, value] :
       {std::pair{"--tls-cert", o.tls_cert}, {"--tls-key", o.tls_key}, {"--site-root", o.site_root}})
    if (!is_plain_path(value))
      refuse(std::string("publish: ") + option +
             " must be an absolute path of letters, digits and / . _ + @ % , = : ~ -" +
             " for nginx's configuration, not " + value);

  if (o.releases.empty())
    refuse("publish: name at least one signed release (NAME.release.json beside NAME.zip)");
  return o;
}

// ------------------------------------------------------------------ releases

struct Release {
  fs::path envelope_path, archive;
  json envelope;  // exactly as the file holds it
  json manifest;
  // edition and platform are copies from the whitelists, fit for file names; version is only for
  // messages, and sha256 names the archive on the site.
  std::string edition, platform, version, sha256;
  // Versions are compared by this key, never by their text.
  update::VersionKey order{};
  std::int64_t expires = 0;
};

// Needs exactly 64 hex digits, as lower_hex_key ensures for --public-key: stoi throws on anything
// that does not start as a number. A failure inside OpenSSL counts as no match.
bool signature_matches(const std::string& public_key_hex, const std::string& signature,
                       const std::string& payload) {
  unsigned char raw[32];
  // Two digits make one byte: "0a" gives 10, and digits 2i and 2i+1 fill raw[i].
  for (std::size_t i = 0; i < 32; ++i)
    raw[i] = static_cast<unsigned char>(std::stoi(public_key_hex.substr(2 * i, 2), nullptr, 16));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The order matters: null handles and a signature that is not 64 bytes long stop the chain
  // before OpenSSL is called with them. No digest is named because Ed25519 does its own hashing
  // and takes the whole message in one call.
  return key && ctx && signature.size() == 64 &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                          payload.size()) == 1;
}

// A private folder for trying an archive out, removed with what is in it.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a string it can change.
    // The folder it makes is open to its owner only.
    std::string pattern = (fs::temp_directory_path() / "lumarch-publish-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
  }
  ~ScratchFolder() {
    // The form with an error code does not throw for a failed removal; a throw from a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // A copy would remove the same folder a second time, perhaps while the first is still using it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

// Everything a client would check, and more: the signature with the publisher's
// key, the manifest's rules, the expiry, the archive beside it, and the archive
// unpacked as an installation would unpack it.
Release read_release(const fs::path& path, const std::string& public_key, std::int64_t now) {
  Release r;
  r.envelope_path = path;
  const std::string where = path.string() + ": ";
  const std::string name = path.filename().string();
  if (!name.ends_with(ENVELOPE_SUFFIX) || name.size() == std::strlen(ENVELOPE_SUFFIX))
    refuse(where + "a signed release is named NAME.release.json and lies beside its NAME.zip");
  // "app-1.release.json" has 18 characters and the suffix 13, so the first 5 remain and the
  // archive is "app-1.zip". A file called just ".release.json" was refused above, as it would
  // leave no name.
  r.archive = path.parent_path() / (name.substr(0, name.size() - std::strlen(ENVELOPE_SUFFIX)) + ".zip");

  std::string text;
  try {
    text = update::read_text(path);
  } catch (const std::exception& e) {
    refuse(where + "cannot be read (" + e.what() + ")");
  }
  try {
    r.envelope = update::parse_json(text);
  } catch (const std::exception&) {
    refuse(where + "is not JSON, so not a signed release envelope");
  }
  // Two members, both of them named here, leave no room for a third. That matters because the
  // envelope is later served as it stands, and an extra member would not be covered by the
  // signature.
  if (!r.envelope.is_object() || r.envelope.size() != 2 || !r.envelope.contains("payload") ||
      !r.envelope.contains("signature") || !r.envelope["payload"].is_string() ||
      !r.envelope["signature"].is_string())
    refuse(where + "is not a signed release envelope (an object of \"payload\" and \"signature\" alone)");
  const auto payload = update::decode_base64(r.envelope["payload"].get<std::string>());
  const auto signature = update::decode_base64(r.envelope["signature"].get<std::string>());
  if (!payload || !signature) refuse(where + "its payload or signature is not Base64");
  // The signature covers the decoded payload bytes, so it is checked on them before they are
  // parsed; nothing in the manifest is used until it matches.
  if (!signature_matches(public_key, *signature, *payload))
    refuse(where + "its signature does not match the release key " + public_key +
           " (signed with another key, or changed since it was signed)");

  try {
    r.manifest = update::parse_json(*payload);
  } catch (const std::exception&) {
    refuse(where + "its payload is not a JSON manifest");
  }
  if (!r.manifest.is_object()) refuse(where + "its payload is not a JSON manifest");
  // value() throws on anything but an object, hence the check before it. A missing member yields
  // null, which the refusal shows as "null".
  const auto edition = whitelisted(r.manifest.value("edition", json()), EDITIONS);
  if (!edition)
    refuse(where + "unknown edition " + r.manifest.value("edition", json()).dump() + " (watch or playable)");
  const auto platform = whitelisted(r.manifest.value("platform", json()), PLATFORMS);
  if (!platform)
    refuse(where + "unknown platform " + r.manifest.value("platform", json()).dump() +
           " (linux-x86_64 or windows-x86_64)");
  r.edition = *edition;
  r.platform = *platform;
  try {
    // Every rule of the client's but the clock, which is judged below with its own sentence.
    update::verify_release_with_key(r.envelope, r.edition, r.platform, std::nullopt,
                                    std::numeric_limits<std::int64_t>::min(), public_key);
  } catch (const update::UpdateError& e) {
    refuse(where + "the program would refuse this release: " + e.what());
  }
  // The version may be a string or another JSON value; a number 3 is shown as "3". These reads and
  // the ones below do no type checks of their own, so they must stay after
  // verify_release_with_key.
  r.version = r.manifest["version"].is_string() ? r.manifest["version"].get<std::string>()
                                                : r.manifest["version"].dump();
  r.order = update::version_tuple(r.manifest["version"]);
  r.sha256 = r.manifest["sha256"].get<std::string>();
  // An unsigned value above INT64_MAX is capped: converted directly, 9223372036854775808 would
  // turn negative and look long expired.
  const json& expires = r.manifest["expires"];
  r.expires = expires.is_number_unsigned() && expires.get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                  ? INT64_MAX
                  : expires.get<std::int64_t>();
  // The expiry second itself is already too late: with now at 1000, an expiry of 1000 is refused
  // and 1001 passes.
  if (r.expires <= now)
    refuse(where + "its signature expired on " + utc_day(r.expires) +
           "; sign it again (scripts/package, or lumarch-release sign) and publish the new envelope");

  const std::string archive = r.archive.string() + ": ";
  // status follows links, so a link to a regular file is accepted, and it reports a missing file
  // as a status rather than an exception.
  const auto status = fs::status(r.archive);
  if (!fs::exists(status)) refuse(where + "its archive " + r.archive.string() + " is missing");
  if (!fs::is_regular_file(status)) refuse(archive + "is not a file");
  const std::string artifact = r.manifest["artifact"].get<std::string>();
  if (artifact != r.archive.filename().string())
    refuse(where + "its manifest names the archive " + artifact + ", but the archive beside it is " +
           r.archive.filename().string());
  // The size is compared first because it costs no reading; only an archive of the right length is
  // hashed.
  const std::uint64_t size = fs::file_size(r.archive), declared = r.manifest["size"].get<std::uint64_t>();
  if (size != declared)
    refuse(archive + "has " + std::to_string(size) + " bytes, but its manifest says " +
           std::to_string(declared) + ": this is not the archive that was signed");
  const std::string sha = update::hash_file(r.archive);
  if (sha != r.sha256)
    refuse(archive + "its SHA-256 is " + sha + ", but its manifest says " + r.sha256 +
           ": this is not the archive that was signed");
  // A trial unpacking whose result is thrown away. scratch lives inside the try, so its folder is
  // gone before a handler reports the refusal; a scratch folder that cannot be made ends in the
  // second handler.
  try {
    ScratchFolder scratch;
    update::extract_verified(r.archive, scratch.path / "stage", r.manifest);
  } catch (const update::UpdateError& e) {
    refuse(archive + "the program would refuse to install it: " + e.what());
  } catch (const std::exception& e) {
    refuse(archive + "cannot be unpacked: " + e.what());
  }
  return r;
}

// ------------------------------------------------------------------ writing

void sync_folder(const fs::path& folder) {
  // Syncing the folder makes a rename in it last through a crash. It is done as far as possible: a
  // failure is ignored, since the file is already in place.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A folder of the site, readable by the web server; one that is there already keeps its permissions.
void site_folder(const fs::path& folder) {
  // symlink_status also sees a link that leads nowhere, which is then refused as not being a
  // folder; a link to a real folder is accepted.
  const auto status = fs::symlink_status(folder);
  if (fs::exists(status)) {
    if (!fs::is_directory(fs::status(folder)))
      refuse(folder.string() + " is there already and is not a folder");
    return;
  }
  fs::create_directories(folder);
  // create_directories obeys the umask, so under 077 the folder would be closed to the web server
  // without this.
  fs::permissions(folder, fs::perms(0755));
}

// `target` written whole beside itself and renamed over it, readable by
// everyone: a web server reading it at any moment finds the old file or the new.
void write_whole(const fs::path& target, const std::function<void(int)>& fill) {
  // The temporary file lies in the target's own folder because a rename replaces in one step only
  // within a file system.
  const fs::path temporary =
      target.parent_path() / ("." + target.filename().string() + "." + update::random_ident() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + temporary.string());
  try {
    fill(fd);
    // The mode given to open is cut down by the umask; fchmod is not. The fsync comes before the
    // rename so that a crash cannot leave the final name on unfinished data.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
    if (::close(fd) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), "cannot rename into " + target.string());
  }
  sync_folder(target.parent_path());
}

// write may take fewer bytes than it is offered: if 4 of 10 are taken, the next round offers the
// other 6. A call interrupted by a signal is repeated, and a result of 0 counts as an error so the
// loop cannot spin.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "write");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(const fs::path& target, const std::string& text) {
  write_whole(target, [&](int fd) { write_all(fd, text.data(), text.size()); });
}

// The archive under its hash; one already there with that content stays as it is.
void place_archive(const Release& r, const fs::path& target) {
  // A link at the target is not a regular file by symlink_status, so it is replaced by a real
  // copy, as is a file whose content no longer fits its name.
  if (fs::is_regular_file(fs::symlink_status(target)) && update::hash_file(target) == r.sha256) return;
  write_whole(target, [&](int fd) {
    std::ifstream in(r.archive, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + r.archive.string());
    std::string chunk(update::CHUNK, '\0');
    while (in) {
      // The last read usually comes up short and sets the stream's fail state, yet its bytes
      // count, so gcount is written before the loop tests the stream. After an exact multiple of
      // the chunk size the extra round writes nothing.
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      write_all(fd, chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end also sets the fail bit, so only bad() tells a real read error from a normal
    // finish.
    if (in.bad()) throw std::runtime_error("cannot read " + r.archive.string());
  });
  // The copy is what clients will fetch: it must be the signed archive still.
  if (update::hash_file(target) != r.sha256)
    refuse(r.archive.string() + " changed while it was copied to " + target.string() + "; publish again");
}

// Shared by publish and nginx_config so that the files written and the files mapped cannot drift
// apart: "watch" and "linux-x86_64" give "watch-linux-x86_64.json".
std::string response_name(const std::string& edition, const std::string& platform) {
  return edition + "-" + platform + ".json";
}

// The host and paths are inserted without escaping, which relies on is_host_name and is_plain_path
// having passed them in parse_options.
std::string nginx_config(const Options& o) {
  std::string map;
  // Yields lines such as "~^watch:linux-x86_64$" with /responses/watch-linux-x86_64.json. The "~"
  // makes the match case-sensitive, which nginx's plain map strings are not. Each pair gets a line
  // even without a release; try_files then answers 404.
  for (const char* edition : EDITIONS)
    for (const char* platform : PLATFORMS)
      map += std::string("    \"~^") + edition + ":" + platform + "$\"  /responses/" +
             response_name(edition, platform) + ";\n";
  // In both serving locations the empty types block switches off the lookup by file extension, so
  // default_type decides. The archive pattern is quoted because nginx would otherwise take its
  // braces for a block.
  return "# Lumarch's update service for " + o.host +
         ", written by `lumarch-release publish` with every\n"
         "# publish: change that command's options (--host, --tls-cert, --tls-key, --site-root)\n"
         "# rather than this file. It belongs in nginx's http block; on Debian link it into\n"
         "# /etc/nginx/sites-enabled/.\n"
         "\n"
         "# The query's edition and platform, matched exactly against the names the site\n"
         "# answers for, give the one response file that may be served; anything else\n"
         "# gives nothing. No query value ever becomes part of a path.\n"
         "map \"$arg_edition:$arg_platform\" $lumarch_update_response {\n"
         "    default \"\";\n" +
         map +
         "}\n"
         "\n"
         "server {\n"
         "    listen 443 ssl;\n"
         "    listen [::]:443 ssl;\n"
         "    server_name " +
         o.host +
         ";\n"
         "\n"
         "    ssl_certificate     \"" +
         o.tls_cert +
         "\";\n"
         "    ssl_certificate_key \"" +
         o.tls_key +
         "\";\n"
         "    ssl_protocols TLSv1.2 TLSv1.3;\n"
         "\n"
         "    root \"" +
         o.site_root +
         "\";\n"
         "    server_tokens off;\n"
         "    autoindex off;\n"
         "    # The programs follow no redirect; nothing here sends one.\n"
         "    absolute_redirect off;\n"
         "\n"
         "    # GET /api/updates?edition=E&platform=P&current=V: the newest release of E for P.\n"
         "    location = /api/updates {\n"
         "        limit_except GET { deny all; }\n"
         "        if ($lumarch_update_response = \"\") { return 404; }\n"
         "        types { }\n"
         "        default_type application/json;\n"
         "        charset utf-8;\n"
         "        charset_types application/json;\n"
         "        add_header Cache-Control \"no-store\" always;\n"
         "        add_header X-Content-Type-Options \"nosniff\" always;\n"
         "        try_files $lumarch_update_response =404;\n"
         "    }\n"
         "\n"
         "    # The archives, named by their SHA-256: a name never changes its content.\n"
         "    location ~ \"^/files/[0-9a-f]{64}\\.zip$\" {\n"
         "        limit_except GET { deny all; }\n"
         "        types { }\n"
         "        default_type application/zip;\n"
         "        add_header Cache-Control \"public, max-age=31536000, immutable\" always;\n"
         "        add_header X-Content-Type-Options \"nosniff\" always;\n"
         "        try_files $uri =404;\n"
         "    }\n"
         "\n"
         "    # Nothing else: no listings, no other files of the site, no redirects.\n"
         "    location / {\n"
         "        return 404;\n"
         "    }\n"
         "}\n";
}

}  // namespace

// A run replaces responses only for the editions and platforms it is given; those of other pairs
// stay as they were. The nginx configuration is rewritten on each run.
int publish(const std::vector<std::string>& args) {
  const Options o = parse_options(args);
  // Read once, so that all releases and the days left are judged against the same moment.
  const std::int64_t now = now_seconds();

  // Every release is checked, and the offers chosen, before anything is written.
  std::map<std::pair<std::string, std::string>, std::vector<Release>> by_target;
  for (const fs::path& path : o.releases) {
    Release r = read_release(path, o.public_key, now);
    // Holds at most one Release per version key. A new list starts empty and its first release is
    // always added, so no list in the map is empty when the newest is chosen.
    auto& same = by_target[{r.edition, r.platform}];
    bool duplicate = false;
    for (Release& other : same) {
      if (other.order != r.order) continue;
      if (other.sha256 != r.sha256)
        refuse("two releases claim " + r.edition + " " + r.platform + " " + r.version +
               " with different archives: " + other.envelope_path.string() + " and " +
               r.envelope_path.string());
      // The same archive signed twice: the envelope that lasts longer is served.
      if (r.expires > other.expires) other = r;
      duplicate = true;
    }
    if (!duplicate) same.push_back(std::move(r));
  }
  // These point into by_target, which must not change from here on.
  std::vector<const Release*> offers;
  for (const auto& [target, releases] : by_target) {
    const Release* newest = &releases.front();
    for (const Release& r : releases)
      if (r.order > newest->order) newest = &r;
    offers.push_back(newest);
  }
  // Built completely before the first write, so a response that is too long is refused while the
  // site is still untouched.
  std::vector<std::pair<fs::path, std::string>> responses;
  for (const Release* r : offers) {
    const json response = {{"release", r->envelope},
                           {"download_url", "https://" + o.host + "/files/" + r->sha256 + ".zip"}};
    const std::string text = response.dump() + "\n";
    if (text.size() > update::MAX_RESPONSE)
      refuse(r->envelope_path.string() + ": the response would exceed the " +
             std::to_string(update::MAX_RESPONSE) + " bytes a client reads");
    responses.emplace_back(o.out / "responses" / response_name(r->edition, r->platform), text);
  }

  // Archives first, then the responses that point at them, so a client never
  // finds an offer whose archive is not there yet; nothing is removed.
  site_folder(o.out);
  for (const char* folder : {"files", "responses", "nginx"}) site_folder(o.out / folder);
  // A failure here ends the run before any response is written, so the offers already being served
  // stay in force.
  for (const Release* r : offers) place_archive(*r, o.out / "files" / (r->sha256 + ".zip"));
  for (const auto& [path, text] : responses) write_text(path, text);
  const fs::path config = o.out / "nginx" / "lumarch-updates.conf";
  write_text(config, nginx_config(o));

  for (const Release* r : offers) {
    // Whole days, rounded down: 190000 seconds left give 2, and 50000 give 0, worded as less than
    // a day.
    const std::int64_t days = (r->expires - now) / DAY;
    std::cout << r->edition << " " << r->platform << ": " << r->version << ", expires " << utc_day(r->expires)
              << ", https://" << o.host << "/files/" << r->sha256 << ".zip\n";
    // Compared in seconds, not whole days: 604800 left gives no note, while 604799 does and reads
    // "6 days".
    if (r->expires - now < 7 * DAY)
      std::cerr << "lumarch-release: note: " << r->edition << " " << r->platform << " " << r->version
                << " expires in " << (days < 1 ? "less than a day" : std::to_string(days) + " days")
                << "; clients refuse it after that, so sign and publish it again before\n";
  }
  std::cout << "site: " << o.out.string() << "\nnginx configuration: " << config.string() << "\n";
  return 0;
}

}  // namespace lumarch::release_publish
