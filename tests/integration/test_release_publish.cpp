// lumarch-release publish, run as the publisher runs it: the site it writes as
// the update client reads it, every refusal with its message and an untouched
// site, and Debian's nginx serving the site with the configuration it wrote,
// over TLS from the test's own CA in this process's own network namespace.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <set>

#include "base/package.hpp"
#include "support/nginx_site.hpp"
#include "update/build_settings.hpp"
#include "update/update_client.hpp"

namespace fs = std::filesystem;
using namespace lumarch::update;
using namespace lumarch::testing;

namespace {

// Makes signed releases in temporary folders, runs the publish command on them as a child process,
// and judges the outcome by exit status, printed text and the files of the site. make_release
// feeds publish_command, whose argument list goes to run_tool; offered_version then reads a
// response back through the client's own parser and verifier. The Publish tests each write sites
// under a temporary folder and need no server. The PublishedSite test fetches over HTTPS instead,
// and depends on the two pointers here, which SiteEnvironment fills before the first test and
// deletes after the last.
UpdateService* service = nullptr;
NginxSite* served = nullptr;

// What the release tool printed and its exit status.
struct Outcome {
  int status = 0;
  std::string output;
};
// The child writes to a file in a temporary folder, which is read only after wait() returns, so
// the text is complete. The returned strings are built before d is destroyed and do not depend on
// the folder.
Outcome run_tool(const std::vector<std::string>& args) {
  TempDir d;
  Child c(args, {}, d.path / "out");
  const int status = c.wait();
  return {status, slurp(d.path / "out")};
}

// Anything that does not start with "windows" counts as linux, so an unknown platform such as
// linux-arm64 still gets a well-formed archive and the tool's refusal is about the platform's
// name.
std::string build_platform(const std::string& platform) {
  return platform.starts_with("windows") ? "win32" : "linux";
}

// A signed release as scripts/package lays it out: NAME.zip beside NAME.release.json.
struct Release {
  fs::path zip, envelope;
  // The manifest as it was before signing, kept so that a test can change one field and sign it
  // again, or compare its digest with what the site holds.
  json manifest;
};

// The defaults describe a release that publish accepts, so a test names only what it changes.
// Designated initializers must follow the order of declaration: edition, platform, version,
// expires, assets, key, built_version.
struct ReleaseFields {
  std::string edition = "watch";
  std::string platform = "linux-x86_64";
  std::string version = "0.9.4-preview";
  // Evaluated for each object, so the 30 days (30 * 86400 = 2592000 seconds) count from the moment
  // the release is made.
  std::int64_t expires = unix_now() + 30 * 86400;
  std::string assets = "assets of this build";  // makes archives of one version differ
  std::string key = test_key();
  // Empty means the same version as the manifest's.
  std::string built_version = "";  // BUILD-INFO's version, when it is to disagree
};

// The steps depend on each other: the archive is written first, the manifest is made from that
// file, and the signature covers the manifest's text. With the defaults this leaves
// lumarch-watch-0.9.4-preview-linux-x86_64.zip and the matching .release.json in dir.
Release make_release(const fs::path& dir, const ReleaseFields& s) {
  const std::string name = "lumarch-" + s.edition + "-" + s.version + "-" + s.platform;
  Release r{dir / (name + ".zip"), dir / (name + ".release.json"), {}};
  fs::create_directories(dir);
  // An edition the programs do not know still gets an archive the kit can build.
  const std::string built_edition = s.edition == "playable" ? "playable" : "watch";
  // The manifest below takes s.version whatever happens here, so a non-empty built_version is how
  // the two come to disagree.
  auto entries = kit::build_entries(s.built_version.empty() ? s.version : s.built_version, built_edition,
                                    build_platform(s.platform));
  // One text file is enough to change the archive's SHA-256 while edition, version and platform
  // stay equal.
  entries.push_back(kit::file_entry("assets/notes.txt", s.assets));
  kit::write_zip(r.zip, entries);
  r.manifest = kit::manifest_for(r.zip, {s.version, s.edition, s.platform, s.expires});
  // The dumped manifest is what gets signed. The final newline belongs to the envelope file and
  // lies outside the signed payload.
  write_text(r.envelope, kit::sign_payload(s.key, r.manifest.dump()).dump() + "\n");
  return r;
}

using Options = std::vector<std::pair<std::string, std::string>>;

// The options every publish here gives, in order.
Options site_options(const fs::path& site) {
  // The public key is that of test_key(), which is also the default signing key in ReleaseFields,
  // so a default release matches these options.
  return {{"--out", site.string()},
          {"--host", UPDATE_HOST},
          {"--public-key", kit::public_key_hex(test_key())},
          {"--tls-cert", "/etc/ssl/certs/updates.pem"},
          {"--tls-key", "/etc/ssl/private/updates.key"}};
}
// `options` with `name` set to `value`, or left out when there is no value.
Options with(Options options, const std::string& name, const std::optional<std::string>& value) {
  // Removing each earlier pair of that name first means the option is given once, at the end of
  // the list. A name that was not there, such as --force, is simply added. The list is a copy, so
  // the caller's stays unchanged.
  std::erase_if(options, [&](const auto& o) { return o.first == name; });
  if (value) options.emplace_back(name, *value);
  return options;
}
// Each pair becomes two arguments, so {"--out", "/x"} is passed as --out /x, and the envelopes
// follow as plain arguments. With no releases the command ends after the options, which is the "no
// release" case.
std::vector<std::string> publish_command(const Options& options, const std::vector<fs::path>& releases) {
  std::vector<std::string> args = {LUMARCH_RELEASE_TOOL, "publish"};
  for (const auto& [name, value] : options) {
    args.push_back(name);
    args.push_back(value);
  }
  for (const fs::path& r : releases) args.push_back(r.string());
  return args;
}

// For watch and linux-x86_64 this reads responses/watch-linux-x86_64.json, straight from disk and
// without the web server.
std::string response_text(const fs::path& site, const std::string& edition, const std::string& platform) {
  return slurp(site / "responses" / (edition + "-" + platform + ".json"));
}

// The version a site offers as the client reads it: the response judged by the
// client's own code (signature, manifest, download address), from 0.9.3-preview.
std::string offered_version(const fs::path& site, const std::string& edition, const std::string& platform) {
  // An empty result means the client sees nothing to install. It is turned into a text that equals
  // no version, so a comparison with an expected version fails readably.
  const auto offer = read_update_response(response_text(site, edition, platform), edition, platform);
  if (!offer) return "up to date";
  return verify_release((*offer)["release"], edition, platform)["version"];
}

// GoogleTest owns the registered object, calls SetUp before the first test and TearDown after the
// last, so one service and one site are shared by the whole run.
class SiteEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Comes first so that whatever the two objects below open or start belongs to the private
    // namespace: sockets stay in the namespace they were created in, and child processes inherit
    // it.
    enter_private_network();
    service = new UpdateService(UPDATE_HOST, false);
    served = new NginxSite(*service);
  }
  void TearDown() override {
    // The site was built on *service, so it has to go before the service does.
    delete served;
    delete service;
  }
};

}  // namespace

// Five releases for two offers, ordered so that simple mistakes show. For watch, taking the first
// would give 0.9.9, taking the last 0.9.4-preview, and comparing versions as text 0.9.9 again,
// since '9' sorts after '1'. For playable, both the last one given and the greater text would be
// 0.9.5-preview.
TEST(Publish, EachEditionAndPlatformIsOfferedItsNewestReleaseAsTheClientReadsIt) {
  TempDir dir;
  const fs::path site = dir.path / "site";
  // Given in no particular order; 0.9.10 is newer than 0.9.9, and 0.9.5 newer than 0.9.5-preview.
  const Release watch_9 = make_release(dir.path / "a", {.version = "0.9.9"});
  const Release watch_10 = make_release(dir.path / "b", {.version = "0.9.10"});
  const Release watch_4 = make_release(dir.path / "c", {.version = "0.9.4-preview"});
  const Release playable_final =
      make_release(dir.path / "d", {.edition = "playable", .platform = "windows-x86_64", .version = "0.9.5"});
  const Release playable_preview = make_release(
      dir.path / "e", {.edition = "playable", .platform = "windows-x86_64", .version = "0.9.5-preview"});

  const Outcome o = run_tool(
      publish_command(site_options(site), {watch_9.envelope, watch_10.envelope, playable_final.envelope,
                                           watch_4.envelope, playable_preview.envelope}));
  // Stops the test here on failure, because everything below reads files that only a successful
  // publish writes.
  ASSERT_EQ(o.status, 0) << o.output;

  EXPECT_EQ(offered_version(site, "watch", "linux-x86_64"), "0.9.10");
  EXPECT_EQ(offered_version(site, "playable", "windows-x86_64"), "0.9.5");
  // Nothing is made up for an edition and platform without a release.
  EXPECT_FALSE(fs::exists(site / "responses" / "watch-windows-x86_64.json"));
  EXPECT_FALSE(fs::exists(site / "responses" / "playable-linux-x86_64.json"));

  // Each response carries the envelope as signed, and points at that release's
  // archive, byte for byte, on the update host.
  for (const auto& [edition, platform, release] :
       {std::tuple{"watch", "linux-x86_64", &watch_10}, {"playable", "windows-x86_64", &playable_final}}) {
    const json response = json::parse(response_text(site, edition, platform));
    // Both sides are parsed, so spacing in the file does not matter, but every field including the
    // signature has to be equal.
    EXPECT_EQ(response["release"], json::parse(slurp(release->envelope)));
    const std::string sha = release->manifest["sha256"];
    // The name is the archive's digest from the manifest, so two different builds of one version
    // could not share an address.
    EXPECT_EQ(response["download_url"], "https://" + std::string(UPDATE_HOST) + "/files/" + sha + ".zip");
    EXPECT_EQ(slurp(site / "files" / (sha + ".zip")), slurp(release->zip));
  }
  // Only the offers' archives are copied.
  std::set<std::string> files;
  // Directory order is unspecified, so the names go into a set. Comparing it whole also catches
  // extra files: five archives were given and exactly two may be here.
  for (const auto& e : fs::directory_iterator(site / "files")) files.insert(e.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{watch_10.manifest["sha256"].get<std::string>() + ".zip",
                                          playable_final.manifest["sha256"].get<std::string>() + ".zip"}));
  // A web server running as another user reads all of it, whatever the publisher's umask.
  for (const auto& e : fs::recursive_directory_iterator(site))
    EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0755u : 0644u) << e.path();
  EXPECT_NE(o.output.find("watch linux-x86_64: 0.9.10"), std::string::npos) << o.output;
}

// Publishes twice into one site. The second run names only playable releases, so it shows both
// that the watch offer survives and how two envelopes for one archive are settled.
TEST(Publish, ALaterPublishAddsToTheSiteAndTheLongerLastingEnvelopeOfOneArchiveIsServed) {
  TempDir dir;
  const fs::path site = dir.path / "site";
  const Release watch = make_release(dir.path / "a", {});
  ASSERT_EQ(run_tool(publish_command(site_options(site), {watch.envelope})).status, 0);
  const std::string watch_response = response_text(site, "watch", "linux-x86_64");
  // Taken between the two publishes, as names with their contents, to compare with at the end.
  const auto before = tree_of(site / "files");

  // The same playable archive signed twice, the second lasting longer.
  const Release first =
      make_release(dir.path / "b", {.edition = "playable", .expires = unix_now() + 86400 * 10});
  fs::create_directories(dir.path / "c");
  // The copy needs a folder of its own because both file names must stay the same: the manifest
  // names its archive, and publish looks for that name beside the envelope.
  const fs::path resigned = dir.path / "c" / first.envelope.filename();
  fs::copy_file(first.zip, dir.path / "c" / first.zip.filename());
  json later = first.manifest;
  // Only the expiry moves, from 10 days to 40. The digest still describes the same archive, so
  // this is not the conflict of two builds claiming one version.
  later["expires"] = unix_now() + 86400 * 40;
  write_text(resigned, kit::sign_payload(test_key(), later.dump()).dump());
  const Outcome o = run_tool(publish_command(site_options(site), {first.envelope, resigned}));
  ASSERT_EQ(o.status, 0) << o.output;

  // The envelope that lasts longer has to be the one carried, since either would pass for the same
  // version and archive.
  EXPECT_EQ(json::parse(response_text(site, "playable", "linux-x86_64"))["release"],
            json::parse(slurp(resigned)));
  // What the site served before is served still.
  EXPECT_EQ(response_text(site, "watch", "linux-x86_64"), watch_response);
  // Looks up each earlier file by name instead of comparing whole trees, because the playable
  // archive has rightly been added.
  for (const auto& [name, bytes] : before) EXPECT_EQ(slurp(site / "files" / name), bytes) << name;
  EXPECT_EQ(offered_version(site, "watch", "linux-x86_64"), "0.9.4-preview");
}

// Each row prepares its own damage and returns a command line. The loop at the end runs it against
// a site that already holds an offer, and requires exit status 1, a single line of explanation and
// an unchanged tree.
TEST(Publish, RefusesWhatNoClientShouldBeOfferedAndLeavesTheSiteAsItWas) {
  // Members are initialised in order of declaration, and site and good both use dir, so dir must
  // stay first. The releases lie beside the site folder, not in it, so damaging them does not
  // disturb the comparison of the site.
  struct Scenario {
    TempDir dir;
    fs::path site = dir.path / "site";
    Release good = make_release(dir.path / "good", {});
    Release release(const std::string& folder, const ReleaseFields& fields) {
      return make_release(dir.path / folder, fields);
    }
    std::vector<std::string> command(const std::vector<fs::path>& releases) const {
      return publish_command(site_options(site), releases);
    }
  };
  struct Case {
    const char* name;
    // Takes the scenario by reference since many rows alter its files before returning the
    // arguments to run.
    std::function<std::vector<std::string>(Scenario&)> command;
    std::string message;  // a part of what the tool says
  };
  // A valid key that is not the release key. One row signs a release with it, another passes it as
  // --key.
  const std::string other_key = kit::generate_key_pem();
  const std::vector<Case> cases = {
      {"signed with another key",
       [&](Scenario& s) { return s.command({s.release("r", {.key = other_key}).envelope}); },
       "its signature does not match the release key " + kit::public_key_hex(test_key())},
      {"a manifest changed after signing",
       [](Scenario& s) {
         json envelope = json::parse(slurp(s.good.envelope));
         json manifest = s.good.manifest;
         manifest["expires"] = unix_now() + 86400 * 365;
         // Only the payload is replaced. The signature still belongs to the old text, so the
         // envelope stays well formed and fails at the signature check.
         envelope["payload"] = kit::base64url(manifest.dump());
         write_text(s.good.envelope, envelope.dump());
         return s.command({s.good.envelope});
       },
       "its signature does not match the release key"},
      {"two releases of one version with different archives",
       [](Scenario& s) {
         // Both have the default edition, platform and version and are properly signed. Only the
         // notes file differs, which gives the archives different digests.
         return s.command({s.good.envelope, s.release("r", {.assets = "another build"}).envelope});
       },
       "two releases claim watch linux-x86_64 0.9.4-preview with different archives"},
      {"an unknown edition",
       [](Scenario& s) { return s.command({s.release("r", {.edition = "arcade"}).envelope}); },
       "unknown edition \"arcade\""},
      {"an unknown platform",
       [](Scenario& s) { return s.command({s.release("r", {.platform = "linux-arm64"}).envelope}); },
       "unknown platform \"linux-arm64\""},
      {"the archive missing",
       [](Scenario& s) {
         fs::remove(s.good.zip);
         return s.command({s.good.envelope});
       },
       "/good/lumarch-watch-0.9.4-preview-linux-x86_64.zip is missing"},
      {"an archive of another size",
       [](Scenario& s) {
         // The stream is a temporary, so it is flushed and closed at the end of this statement,
         // before the tool runs. The file grows by 14 bytes and no longer has the size in its
         // manifest.
         std::ofstream(s.good.zip, std::ios::app) << "trailing bytes";
         return s.command({s.good.envelope});
       },
       "bytes, but its manifest says "},
      {"an archive with one byte changed",
       [](Scenario& s) {
         std::string bytes = slurp(s.good.zip);
         // Flips the lowest bit of the middle byte. The length stays as it was, so the size check
         // passes and the digest is what gives the change away.
         bytes[bytes.size() / 2] ^= 1;
         write_text(s.good.zip, bytes);
         return s.command({s.good.envelope});
       },
       "its SHA-256 is "},
      {"an expired envelope",
       [](Scenario& s) { return s.command({s.release("r", {.expires = unix_now() - 60}).envelope}); },
       "its signature expired on "},
      {"a version the programs do not read",
       [](Scenario& s) { return s.command({s.release("r", {.version = "0.10.0-beta"}).envelope}); },
       std::string("the program would refuse this release: ") + messages::UNSUPPORTED_VERSION},
      {"an archive whose build is another version",
       [](Scenario& s) {
         // The manifest says 0.9.5 and is made from the very archive it describes, so signature,
         // size and digest all agree. The disagreement is found only by reading BUILD-INFO inside
         // the archive, which says 0.9.4.
         return s.command({s.release("r", {.version = "0.9.5", .built_version = "0.9.4"}).envelope});
       },
       std::string("the program would refuse to install it: ") + messages::BUILD_MISMATCH},
      {"an envelope that names another archive",
       [](Scenario& s) {
         // Both files are renamed alike, so an archive is found beside the envelope. The signed
         // manifest still has the old name, and that is what is refused.
         fs::rename(s.good.zip, s.dir.path / "good" / "renamed.zip");
         fs::rename(s.good.envelope, s.dir.path / "good" / "renamed.release.json");
         return s.command({s.dir.path / "good" / "renamed.release.json"});
       },
       "its manifest names the archive lumarch-watch-0.9.4-preview-linux-x86_64.zip, but the archive beside "
       "it "
       "is renamed.zip"},
      {"not an envelope",
       [](Scenario& s) {
         // Valid JSON, so it gets past the parser and is refused for its shape. The next row
         // covers text that does not parse.
         write_text(s.good.envelope, "{\"payload\": \"e30\"}");
         return s.command({s.good.envelope});
       },
       "is not a signed release envelope"},
      {"not JSON",
       [](Scenario& s) {
         write_text(s.good.envelope, "<html>");
         return s.command({s.good.envelope});
       },
       "is not JSON"},
      {"an archive given in place of its envelope", [](Scenario& s) { return s.command({s.good.zip}); },
       "a signed release is named NAME.release.json"},
      {"no release", [](Scenario& s) { return s.command({}); }, "name at least one signed release"},
      {"a host given as an address",
       [](Scenario& s) {
         // The option wants a bare name such as updates.example; the scheme and the port are what
         // is wrong here.
         return publish_command(with(site_options(s.site), "--host", "https://updates.example:8443"),
                                {s.good.envelope});
       },
       "--host takes the update host's name alone"},
      {"a certificate path nginx would read as a variable",
       [](Scenario& s) {
         // The path is absolute, but nginx expands $host in a configuration, so the dollar sign
         // has to be refused as well.
         return publish_command(with(site_options(s.site), "--tls-cert", "/etc/ssl/$host.pem"),
                                {s.good.envelope});
       },
       "--tls-cert must be an absolute path"},
      {"a relative key path",
       [](Scenario& s) {
         return publish_command(with(site_options(s.site), "--tls-key", "updates.key"), {s.good.envelope});
       },
       "--tls-key must be an absolute path"},
      {"no key to check against",
       [](Scenario& s) {
         return publish_command(with(site_options(s.site), "--public-key", std::nullopt), {s.good.envelope});
       },
       "give the release key"},
      {"a public key that is not one",
       [](Scenario& s) {
         return publish_command(with(site_options(s.site), "--public-key", "27ff1b"), {s.good.envelope});
       },
       "--public-key takes the release key's 64 hexadecimal digits"},
      {"a private key that is not the public key's",
       [&](Scenario& s) {
         // The file holds a genuine private key, so the refusal has to come from comparing it with
         // --public-key and not from reading it.
         write_text(s.dir.path / "other.pem", other_key);
         return publish_command(with(site_options(s.site), "--key", (s.dir.path / "other.pem").string()),
                                {s.good.envelope});
       },
       "is not the private half of --public-key"},
      {"an unknown option",
       [](Scenario& s) {
         return publish_command(with(site_options(s.site), "--force", "yes"), {s.good.envelope});
       },
       "unknown option --force"},
      {"an option without its value",
       [](Scenario& s) {
         auto args = s.command({s.good.envelope});
         // The same option was already given properly earlier in the line. This last one has no
         // argument after it.
         args.push_back("--out");
         return args;
       },
       "--out needs a value"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so one row's damaged files never reach the next.
    Scenario s;
    // An older release is published first, so "untouched" is tested on a site with real content.
    // With an empty site, a tool that deleted everything before refusing would go unnoticed.
    const Release earlier = s.release("earlier", {.version = "0.9.3"});
    ASSERT_EQ(run_tool(s.command({earlier.envelope})).status, 0) << c.name;
    const auto site_before = tree_of(s.site);

    const Outcome o = run_tool(c.command(s));
    EXPECT_EQ(o.status, 1) << c.name << ": " << o.output;
    // rfind with position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(o.output.rfind("lumarch-release: ", 0), 0u) << c.name << ": " << o.output;
    EXPECT_NE(o.output.find(c.message), std::string::npos) << c.name << ": " << o.output;
    // The first newline must also be the last character, so the message is one line and ends
    // properly.
    EXPECT_EQ(o.output.find('\n'), o.output.size() - 1) << c.name << ": one line, " << o.output;
    EXPECT_EQ(tree_of(s.site), site_before) << c.name;
  }
}

namespace {

// The headers are empty strings when the answer does not have them.
struct Reply {
  long status = 0;  // -1: no answer
  std::string content_type, cache_control, location, body;
};

// One request to the update host exactly as written (no dot segments removed, no redirect followed).
Reply fetch(const std::string& target, const std::string& method = "GET") {
  Reply r;
  // The handle is freed on both return paths. Everything the reply keeps is copied into its own
  // strings before that happens.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  CURL* c = curl.get();
  const std::string url = service->url(target);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Without this libcurl would resolve "/files/../responses/x" to "/responses/x" itself, and the
  // server would never see the dots.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  // A redirect has to come back as its own status and Location for the test to notice it.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Changes only the method word of the request; no body is sent with POST or DELETE.
  if (method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t n, void* body) {
        // libcurl may call this several times for one answer, so the data is appended. Returning
        // fewer than n bytes would abort the transfer. The unary plus makes the lambda a plain
        // function pointer, which a variadic call needs.
        static_cast<std::string*>(body)->append(data, n);
        return n;
      });
  if (curl_easy_perform(c) != CURLE_OK) {
    // Covers failures of connection, TLS and timeout. No HTTP status is -1, so such a failure
    // cannot pass for an expected 404.
    r.status = -1;
    return r;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  const auto header = [&](const char* name) {
    curl_header* h = nullptr;
    // Asks for the first header of that name in the last response of the transfer. The value
    // belongs to the handle, hence the copy.
    return curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) == CURLHE_OK ? std::string(h->value)
                                                                           : std::string();
  };
  r.content_type = header("Content-Type");
  r.cache_control = header("Cache-Control");
  r.location = header("Location");
  return r;
}

}  // namespace

// Expected bodies are read from the site's files and the release's archive, then compared with
// what nginx sends. Each row is one request, and all rows run against the same published pair.
TEST(PublishedSite, NginxAnswersOnlyTheWhitelistAndNeverRedirects) {
  TempDir dir;
  const Release watch = make_release(dir.path / "a", {});
  const Release playable =
      make_release(dir.path / "b", {.edition = "playable", .platform = "windows-x86_64"});
  served->serve({watch.envelope, playable.envelope});
  const fs::path site = served->site;
  const std::string watch_response = response_text(site, "watch", "linux-x86_64");
  const std::string playable_response = response_text(site, "playable", "windows-x86_64");
  const std::string sha = watch.manifest["sha256"];
  const std::string archive = "/files/" + sha + ".zip";
  // The digest in capitals names the same number but not the same file, and only the lower-case
  // spelling may answer.
  std::string upper = sha;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  const std::string json_type = "application/json; charset=utf-8";
  struct Case {
    std::string target;
    long status;
    std::string body;  // expected in full when the status is 200
    std::string method = "GET";
  };
  const std::string query = "/api/updates?edition=watch&platform=linux-x86_64&current=0.9.3-preview";
  // The rows vary one thing at a time around requests that work. For instance w%61tch is "watch"
  // once decoded, and its 404 shows that the edition is compared as sent. Reordered parameters
  // still have to find the same response.
  const std::vector<Case> cases = {
      {query, 200, watch_response},
      {"/api/updates?edition=playable&platform=windows-x86_64&current=0.9.3-preview", 200, playable_response},
      {"/api/updates?platform=linux-x86_64&current=0.9.3-preview&edition=watch", 200, watch_response},
      // Whitelisted, but nothing is published for it.
      {"/api/updates?edition=watch&platform=windows-x86_64&current=0.9.3-preview", 404, ""},
      {"/api/updates?edition=arcade&platform=linux-x86_64", 404, ""},
      {"/api/updates?edition=WATCH&platform=linux-x86_64", 404, ""},
      {"/api/updates?edition=w%61tch&platform=linux-x86_64", 404, ""},
      {"/api/updates?edition=../responses/watch&platform=linux-x86_64", 404, ""},
      {"/api/updates?edition=watch&platform=linux-x86_64/../../nginx/lumarch-updates.conf", 404, ""},
      {"/api/updates?edition=watch", 404, ""},
      {"/api/updates", 404, ""},
      {"/api/updates/", 404, ""},
      {"/api/updates/watch-linux-x86_64.json", 404, ""},
      {"/responses/watch-linux-x86_64.json", 404, ""},
      {"/api/../responses/watch-linux-x86_64.json", 404, ""},
      {"/nginx/lumarch-updates.conf", 404, ""},
      {archive, 200, slurp(watch.zip)},
      {archive + "/", 404, ""},
      {"/files/" + upper + ".zip", 404, ""},
      {"/files/../responses/watch-linux-x86_64.json", 404, ""},
      // Folders of the site: a plain static server would redirect these to "/files/" or list them.
      {"/files", 404, ""},
      {"/files/", 404, ""},
      {"/responses", 404, ""},
      {"/", 404, ""},
      {query, 403, "", "POST"},
      {query, 403, "", "DELETE"},
  };
  for (const Case& c : cases) {
    const Reply r = fetch(c.target, c.method);
    const std::string name = c.method + " " + c.target;
    EXPECT_EQ(r.status, c.status) << name;
    // Checked for every row, successful or not, since a redirect would show up here whatever its
    // status.
    EXPECT_EQ(r.location, "") << name;
    // Bodies and content types of refusals are left open; only their status and the absence of a
    // redirect matter.
    if (c.status != 200) continue;
    EXPECT_EQ(r.body, c.body) << name;
    if (c.target.starts_with("/api/updates")) {
      EXPECT_EQ(r.content_type, json_type) << name;
      // A stored answer would keep offering an old release after a new one is published.
      EXPECT_EQ(r.cache_control, "no-store") << name;
    } else {
      EXPECT_EQ(r.content_type, "application/zip") << name;
    }
  }

  // And the program's own check reads the offer as published.
  TempDir settings;
  // Starts from an empty settings folder, so nothing remembered from an earlier check can
  // influence the result.
  const auto offer = check_release("watch", settings.path);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(*offer, json::parse(watch_response));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SiteEnvironment);
  return RUN_ALL_TESTS();
}
