// The update client against a real HTTPS service on this namespace's loopback,
// and preparation against real install trees (a small tmpfs makes free space exact).
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/package.hpp"
#include "support/accounts.hpp"
#include "support/update_service.hpp"
#include "update/build_settings.hpp"
#include "update/update_client.hpp"

namespace fs = std::filesystem;
using namespace lumarch::update;
using namespace lumarch::testing;
namespace cm = lumarch::update::client_messages;

namespace {

UpdateService* service = nullptr;

class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    enter_private_network();
    service = new UpdateService(UPDATE_HOST);
  }
  void TearDown() override {
    delete service;
    service = nullptr;
  }
};

// A signed release of a real archive, served at /files/NAME.zip.
struct Release {
  TempDir dir{"lumarch-release"};
  fs::path archive;
  json manifest, envelope;
  explicit Release(const std::string& version = "0.9.4-preview", std::vector<kit::Entry> extra = {},
                   std::int64_t expires = unix_now() + 3600) {
    auto entries = kit::build_entries(version);
    entries.insert(entries.end(), extra.begin(), extra.end());
    archive = dir.path / "lumarch-0.9.4.zip";
    kit::write_zip(archive, entries);
    manifest = kit::manifest_for(archive, {version, "watch", "linux-x86_64", expires});
    envelope = kit::sign_payload(test_key(), manifest.dump());
  }
  json response(const std::string& path = "/files/lumarch-0.9.4.zip") const {
    return {{"release", envelope}, {"download_url", service->url(path)}};
  }
  json route(const std::string& content_length = "auto") const {
    return {{"status", 200}, {"body_file", archive.string()}, {"content_length", content_length}};
  }
};

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> out;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(SafeUrl, OnlyTheUpdateHostOverHttps) {
  const std::string h = UPDATE_HOST;
  for (const std::string& good : {"https://" + h + "/", "https://" + h + "/files/a.zip",
                                  "https://" + h + "/api/updates?edition=watch&x=1"})
    EXPECT_EQ(message_of([&] { safe_url(good); }), "") << good;
  std::string upper = h;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  for (const std::string& bad :
       {"https://" + h + ":443/files/a.zip", "https://user@" + h + "/a", "https://user:pw@" + h + "/a",
        "https://" + upper + "/a", "https://" + h + "/a#frag", "http://" + h + "/a", "https://" + h,
        "https://" + h + "?q=1", "https://" + h + ".evil.example/a", "https://evil.example/" + h + "/a",
        "HTTPS://" + h + "/a", std::string(""), "https://" + h + "/a b", "ftp://" + h + "/a"})
    EXPECT_EQ(message_of([&] { safe_url(bad); }), cm::BAD_ADDRESS) << bad;
}

TEST(Check, AsksOnceWithTheQueryAndHeadersAndReturnsANewerOffer) {
  TempDir settings;
  Release release;
  service->set_routes({{"/api/updates", {{"body", release.response().dump()}}}});
  const auto before = service->requests().size();
  const auto offer = check_release("watch", settings.path);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ((*offer)["download_url"], release.response()["download_url"]);
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), before + 1);
  const json& r = requests.back();
  EXPECT_EQ(r["path"], "/api/updates");
  EXPECT_EQ(r["query"], "edition=watch&platform=linux-x86_64&current=" + std::string(lumarch::VERSION));
  EXPECT_EQ(r["user_agent"], "Lumarch/" + std::string(lumarch::VERSION));
  EXPECT_EQ(r["accept"], "application/json, application/zip");
}

TEST(Check, EveryAnswerAndItsMessage) {
  TempDir settings;
  const Release newer, same(lumarch::VERSION), expired("0.9.4-preview", {}, unix_now() - 10);
  json no_url = newer.response();
  no_url.erase("download_url");
  json same_no_url = same.response();
  same_no_url.erase("download_url");
  json foreign_url = newer.response();
  foreign_url["download_url"] = "https://example.org/a.zip";

  // Exactly 65536 bytes of JSON: the response padded with blanks.
  std::string exact = same_no_url.dump();
  exact += std::string(65536 - exact.size(), ' ');

  struct Case {
    const char* name;
    json route;
    std::string message;  // "" up to date, "offer" for an offer
  };
  const std::vector<Case> cases = {
      {"offer", {{"body", newer.response().dump()}}, "offer"},
      {"same version without address", {{"body", same_no_url.dump()}}, ""},
      {"exactly 65536 bytes", {{"body", exact}}, ""},
      {"65537 bytes", {{"body", exact + " "}}, cm::RESPONSE_TOO_LARGE},
      {"65537 bytes, no length", {{"body", exact + " "}, {"content_length", "omit"}}, cm::RESPONSE_TOO_LARGE},
      {"newer without address", {{"body", no_url.dump()}}, cm::BAD_ADDRESS},
      {"newer with a foreign address", {{"body", foreign_url.dump()}}, cm::BAD_ADDRESS},
      {"expired", {{"body", expired.response().dump()}}, messages::UNVERIFIED},
      {"no release", {{"body", "{}"}}, messages::UNVERIFIED},
      {"not JSON", {{"body", "<html>maintenance</html>"}}, cm::NOT_READY},
      {"a huge number and a stray sign", {{"body", "[1e999-]"}}, cm::NOT_READY},
      {"a huge number and a stray dot", {{"body", "{\"a\": 1e999.5}"}}, cm::NOT_READY},
      {"404", {{"status", 404}, {"body", "{}"}}, cm::NOT_READY},
      {"500", {{"status", 503}, {"body", newer.response().dump()}}, cm::NOT_READY},
      {"204 empty", {{"status", 204}, {"content_length", "omit"}}, cm::NOT_READY},
      {"a JSON list", {{"body", "[1, 2]"}}, "other"},
  };
  for (const auto& c : cases) {
    service->set_routes({{"/api/updates", c.route}});
    std::optional<json> offer;
    const std::string m = message_of([&] { offer = check_release("watch", settings.path); });
    if (c.message == "offer") {
      EXPECT_EQ(m, "") << c.name;
      EXPECT_TRUE(offer.has_value()) << c.name;
    } else if (c.message == "other") {
      EXPECT_EQ(m.rfind("other: ", 0), 0u) << c.name << ": " << m;
    } else {
      EXPECT_EQ(m, c.message) << c.name;
      EXPECT_FALSE(offer.has_value()) << c.name;
    }
  }
}

TEST(Check, RedirectsAreNeverFollowed) {
  TempDir settings;
  const Release newer;
  for (int status : {301, 302, 303, 307, 308}) {
    service->set_routes(
        {{"/api/updates", {{"status", status}, {"headers", {{"Location", service->url("/moved")}}}}},
         {"/moved", {{"body", newer.response().dump()}}}});
    EXPECT_EQ(message_of([&] { check_release("watch", settings.path); }), cm::REDIRECTED) << status;
  }
  EXPECT_EQ(service->count("/moved"), 0);
}

TEST(Check, NoServiceOrAnUntrustedCertificateIsNoConnection) {
  TempDir settings;
  service->stop();
  EXPECT_EQ(message_of([&] { check_release("watch", settings.path); }), cm::UNREACHABLE);
  service->start("stranger");
  const auto before = service->requests().size();
  EXPECT_EQ(message_of([&] { check_release("watch", settings.path); }), cm::UNREACHABLE);
  EXPECT_EQ(service->requests().size(), before) << "no request may be sent over an unverified connection";
  service->start("server");
}

TEST(Download, StoresTheVerifiedArchivePrivately) {
  TempDir settings;
  const Release release;
  for (const std::string length : {"auto", "omit"}) {
    service->set_routes({{"/files/lumarch-0.9.4.zip", release.route(length)}});
    const fs::path archive = download_release(release.response(), "watch", settings.path);
    EXPECT_EQ(archive.parent_path(), settings.path / "updates");
    EXPECT_EQ(archive.extension(), ".zip");
    EXPECT_EQ(archive.stem().string().size(), 32u);
    EXPECT_EQ(slurp(archive), slurp(release.archive)) << length;
    EXPECT_EQ(mode_of(archive), 0600u);
    EXPECT_EQ(mode_of(settings.path / "updates"), 0700u);
    fs::remove(archive);
    EXPECT_TRUE(files_in(settings.path / "updates").empty()) << "no partial file stays";
  }
}

TEST(Download, EveryFailureLeavesNoFile) {
  const Release release;
  const std::string size = std::to_string(fs::file_size(release.archive));
  TempDir bodies;
  std::string bytes = slurp(release.archive);
  write_text(bodies.path / "long", bytes + "x");
  write_text(bodies.path / "short", bytes.substr(0, bytes.size() - 1));
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x20;
  write_text(bodies.path / "flipped", flipped);
  const auto file_route = [](const fs::path& f, const std::string& length) {
    return json{{"status", 200}, {"body_file", f.string()}, {"content_length", length}};
  };
  struct Case {
    const char* name;
    json route;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"length differs", file_route(release.archive, std::to_string(bytes.size() + 1)), cm::SIZE_MISMATCH},
      {"length of 20 digits", file_route(release.archive, "18446744073709551616"), cm::SIZE_MISMATCH},
      {"length of 40 digits", file_route(release.archive, std::string(40, '9')), cm::SIZE_MISMATCH},
      {"the size behind 30 zeros", file_route(release.archive, std::string(30, '0') + size), ""},
      {"one byte too many", file_route(bodies.path / "long", "omit"), cm::DOWNLOAD_TOO_LARGE},
      {"one byte short", file_route(bodies.path / "short", "omit"), messages::DAMAGED},
      {"damaged", file_route(bodies.path / "flipped", "auto"), messages::DAMAGED},
      {"not found", {{"status", 404}}, cm::NOT_READY},
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", service->url("/other.zip")}}}},
       cm::REDIRECTED},
  };
  for (const auto& c : cases) {
    TempDir settings;
    service->set_routes({{"/files/lumarch-0.9.4.zip", c.route}, {"/other.zip", release.route()}});
    EXPECT_EQ(message_of([&] { download_release(release.response(), "watch", settings.path); }), c.message)
        << c.name;
    EXPECT_EQ(files_in(settings.path / "updates").size(), c.message.empty() ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(service->count("/other.zip"), 0);

  TempDir settings;
  json foreign = release.response();
  foreign["download_url"] = "https://" + std::string(UPDATE_HOST) + ":443/files/lumarch-0.9.4.zip";
  EXPECT_EQ(message_of([&] { download_release(foreign, "watch", settings.path); }), cm::BAD_ADDRESS);
  const Release older("0.9.2-preview");
  EXPECT_EQ(message_of([&] { download_release(older.response(), "watch", settings.path); }),
            messages::NOT_NEWER);

  TempDir linked, elsewhere;
  fs::create_directory_symlink(elsewhere.path, linked.path / "updates");
  service->set_routes({{"/files/lumarch-0.9.4.zip", release.route()}});
  EXPECT_EQ(message_of([&] { download_release(release.response(), "watch", linked.path); }),
            cm::FOLDER_LINKED);
  EXPECT_TRUE(files_in(elsewhere.path).empty());
}

// A transfer's deadline: limits shortened for the test, the same rules as released.
TEST(Transfer, ADripIsCutOffAndAHealthySlowLineIsNot) {
  struct Restore {
    TransferLimits saved = transfer_limits();
    ~Restore() { set_transfer_limits(saved); }
  } restore;
  set_transfer_limits({1.5, 2000, 4});
  // A release whose archive takes about two seconds at 20 kB/s.
  const Release big("0.9.4-preview", {kit::file_entry("assets/noise.bin", random_bytes(40000))});
  const auto drip = [&](int rate) {
    json route = big.route();
    route["drip"] = rate;
    return route;
  };
  json slow_answer = {{"body", big.response().dump()}, {"drip", 2}};

  struct Case {
    const char* name;
    json updates_route, file_route;
    bool download;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"check dripping at 2 B/s", slow_answer, {}, false, "other"},
      {"download dripping at 2 B/s", {}, drip(2), true, "other"},
      {"download at 20 kB/s within the cap", {}, drip(20000), true, ""},
      {"download above the floor but past the cap", {}, drip(5000), true, "other"},
  };
  for (const auto& c : cases) {
    TempDir settings;
    service->set_routes({{"/api/updates", c.updates_route}, {"/files/lumarch-0.9.4.zip", c.file_route}});
    const std::string m = message_of([&] {
      if (c.download)
        download_release(big.response(), "watch", settings.path);
      else
        check_release("watch", settings.path);
    });
    if (c.message == "other") {
      EXPECT_EQ(m.rfind("other: ", 0), 0u) << c.name << ": " << m;
    } else {
      EXPECT_EQ(m, c.message) << c.name;
    }
    const auto left = files_in(settings.path / "updates");
    EXPECT_EQ(left.size(), m.empty() ? 1u : 0u) << c.name << ": no partial file stays";
  }
}

TEST(Transfer, AnAbortEndsARunningDownloadAndRemovesItsPartialFile) {
  TempDir settings;
  const Release release;
  json route = release.route();
  route["drip"] = 2;
  service->set_routes({{"/files/lumarch-0.9.4.zip", route}});
  std::string message = "still running";
  std::atomic<bool> done{false};
  std::thread worker([&] {
    message = message_of([&] { download_release(release.response(), "watch", settings.path); });
    done = true;
  });
  // Wait until the partial file exists: the body has begun.
  for (int i = 0; i < 100 && files_in(settings.path / "updates").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(files_in(settings.path / "updates").size(), 1u);
  const auto began = std::chrono::steady_clock::now();
  abort_transfers();
  while (!done && std::chrono::steady_clock::now() - began < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  worker.join();
  EXPECT_LT(took, 5.0) << "without the abort the drip would run for minutes";
  EXPECT_EQ(message.rfind("other: ", 0), 0u) << message;
  EXPECT_TRUE(files_in(settings.path / "updates").empty());
  // Later transfers are not affected.
  service->set_routes({{"/files/lumarch-0.9.4.zip", release.route()}});
  EXPECT_EQ(message_of([&] { download_release(release.response(), "watch", settings.path); }), "");
}

// ---- preparation against real install trees

namespace {

// An installed packaged 0.9.3 (this build's VERSION) with its helper, and a downloaded 0.9.4.
struct Installed {
  TempDir dir{"lumarch-installed"};
  fs::path root, install, settings, archive;
  Release release;
  Installation installation;
  explicit Installed(const fs::path& parent = {}) {
    root = parent.empty() ? dir.path / "opt" : parent;
    install = root / "lumarch";
    for (const auto& e : kit::build_entries(lumarch::VERSION))
      write_text(install / e.name, e.data, fs::perms(e.mode & 0777));
    fs::create_directories(install / "_updater");
    fs::copy_file(LUMARCH_UPDATE_HELPER, install / "_updater" / "Lumarch-Update");
    write_text(install / "_updater" / "README", "helper files", fs::perms(0640));
    settings = dir.path / "config" / "duskline";
    fs::create_directories(settings / "updates");
    fs::permissions(settings / "updates", fs::perms(0700));
    archive = settings / "updates" / "0123456789abcdef0123456789abcdef.zip";
    fs::copy_file(release.archive, archive);
    installation = {install, true, ::getpid()};
  }
  PreparedUpdate prepare() {
    return prepare_update(release.response(), archive, "watch", settings, installation);
  }
  std::vector<fs::path> stages() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind("lumarch.update-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

}  // namespace

TEST(Prepare, WritesThePlanStageAndHelperCopy) {
  Installed in;
  write_text(in.settings / "update-result.json", R"({"ok": true, "version": "0.9.2-preview"})");
  const auto mtime = fs::last_write_time(in.install / "_updater" / "README") - std::chrono::hours(5);
  fs::last_write_time(in.install / "_updater" / "README", mtime);

  const PreparedUpdate p = in.prepare();
  const fs::path job = p.plan.parent_path();
  EXPECT_EQ(p.helper, job / "helper" / "Lumarch-Update");
  EXPECT_EQ(job.parent_path(), in.settings / "updates");
  EXPECT_EQ(mode_of(job), 0700u);
  EXPECT_EQ(mode_of(p.plan), 0600u);
  EXPECT_EQ(mode_of(p.helper), mode_of(in.install / "_updater" / "Lumarch-Update"));
  EXPECT_EQ(mode_of(job / "helper" / "README"), 0640u);
  EXPECT_EQ(fs::last_write_time(job / "helper" / "README"), mtime);
  EXPECT_FALSE(fs::exists(in.settings / "update-result.json"));

  const std::string text = slurp(p.plan);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const json plan = json::parse(text);
  const std::string ident = job.filename().string().substr(4);
  std::vector<std::string> names;
  for (const auto& [k, v] : plan.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"schema", "install_dir", "stage_dir", "backup_dir", "parent_pid",
                                             "edition", "platform", "current_version", "version",
                                             "executable", "archive", "release", "settings_dir",
                                             "launch_args", "health_file", "health_token", "result_file"}));
  EXPECT_EQ(plan["install_dir"], fs::canonical(in.install).string());
  EXPECT_EQ(plan["stage_dir"], (in.root / ("lumarch.update-" + ident)).string());
  EXPECT_EQ(plan["backup_dir"], (in.root / ("lumarch.backup-" + ident)).string());
  EXPECT_EQ(plan["parent_pid"], ::getpid());
  EXPECT_EQ(plan["current_version"], lumarch::VERSION);
  EXPECT_EQ(plan["version"], "0.9.4-preview");
  EXPECT_EQ(plan["executable"], "Lumarch-Watch");
  EXPECT_EQ(plan["release"], in.release.envelope);
  EXPECT_EQ(plan["launch_args"], json::array());
  EXPECT_EQ(plan["health_file"], (job / "health.json").string());
  EXPECT_EQ(plan["health_token"].get<std::string>().size(), 32u);
  EXPECT_NE(plan["health_token"], ident);
  EXPECT_EQ(plan["result_file"], (in.settings / "update-result.json").string());
  EXPECT_EQ(text, one_line_json(plan));
  EXPECT_FALSE(fs::exists(plan["backup_dir"].get<std::string>()));
  // The stage passes the helper's own check as it stands.
  EXPECT_EQ(validate_staged_plan(plan)["version"], "0.9.4-preview");
}

TEST(Prepare, ClearsAnEarlierPendingRecord) {
  Installed in;
  write_text(in.settings / PENDING_RECORD, R"({"status": "pending", "version": "0.9.2-preview"})");
  in.prepare();
  EXPECT_FALSE(fs::exists(in.settings / PENDING_RECORD));
}

TEST(Prepare, TwiceInARowMakesTwoIndependentStages) {
  Installed in;
  const PreparedUpdate first = in.prepare();
  const auto first_stage = json::parse(slurp(first.plan))["stage_dir"].get<std::string>();
  const auto first_tree = tree_of(first_stage);
  const PreparedUpdate second = in.prepare();
  EXPECT_NE(first.plan, second.plan);
  EXPECT_EQ(in.stages().size(), 2u);
  EXPECT_EQ(tree_of(first_stage), first_tree);
  EXPECT_EQ(validate_staged_plan(json::parse(slurp(first.plan)))["version"], "0.9.4-preview");
}

TEST(Prepare, EveryRefusalAndWhatItLeaves) {
  struct Case {
    const char* name;
    std::function<void(Installed&)> edit;
    std::string message;
    bool stage_left;
  };
  const std::vector<Case> cases = {
      {"development tree", [](Installed& i) { i.installation.packaged = false; }, cm::NOT_PACKAGED, false},
      {"no build identity", [](Installed& i) { fs::remove(i.install / "BUILD-INFO.json"); }, cm::UNIDENTIFIED,
       false},
      {"build identity is a folder",
       [](Installed& i) {
         fs::remove(i.install / "BUILD-INFO.json");
         fs::create_directory(i.install / "BUILD-INFO.json");
       },
       cm::UNIDENTIFIED, false},
      {"other installed version",
       [](Installed& i) {
         write_text(i.install / "BUILD-INFO.json",
                    R"({"product": "Lumarch", "version": "0.9.1", "edition": "watch"})");
       },
       cm::INSTALL_MISMATCH, false},
      {"other installed edition",
       [](Installed& i) {
         write_text(
             i.install / "BUILD-INFO.json",
             json{{"product", "Lumarch"}, {"version", lumarch::VERSION}, {"edition", "playable"}}.dump());
       },
       cm::INSTALL_MISMATCH, false},
      {"build identity without a version",
       [](Installed& i) {
         write_text(i.install / "BUILD-INFO.json", R"({"product": "Lumarch", "edition": "watch"})");
       },
       cm::INSTALL_MISMATCH, false},
      {"build identity not an object",
       [](Installed& i) { write_text(i.install / "BUILD-INFO.json", R"(["0.9.3-preview", "watch"])"); },
       cm::INSTALL_MISMATCH, false},
      {"no helper folder", [](Installed& i) { fs::remove_all(i.install / "_updater"); }, cm::HELPER_MISSING,
       false},
      {"helper folder without the helper",
       [](Installed& i) { fs::remove(i.install / "_updater" / "Lumarch-Update"); }, cm::HELPER_NOT_FOUND,
       false},
      {"result file linked",
       [](Installed& i) { fs::create_symlink(i.dir.path / "elsewhere", i.settings / "update-result.json"); },
       cm::RESULT_LINKED, true},
      {"archive not this release",
       [](Installed& i) {
         kit::write_zip(i.archive, kit::build_entries("0.9.4-preview", "watch", "linux", "arm64"));
       },
       messages::DAMAGED, false},
      {"archive for another build",
       [](Installed& i) {
         Release arm("0.9.4-preview");
         kit::write_zip(arm.archive, kit::build_entries("0.9.4-preview", "watch", "linux", "arm64"));
         arm.manifest =
             kit::manifest_for(arm.archive, {"0.9.4-preview", "watch", "linux-x86_64", unix_now() + 60});
         arm.envelope = kit::sign_payload(test_key(), arm.manifest.dump());
         fs::copy_file(arm.archive, i.archive, fs::copy_options::overwrite_existing);
         i.release.envelope = arm.envelope;
       },
       messages::BUILD_MISMATCH, false},
  };
  for (const auto& c : cases) {
    Installed in;
    c.edit(in);
    const auto install_before = tree_of(in.install);
    EXPECT_EQ(message_of([&] { in.prepare(); }), c.message) << c.name;
    EXPECT_EQ(in.stages().size(), c.stage_left ? 1u : 0u) << c.name;
    EXPECT_EQ(tree_of(in.install), install_before) << c.name;
  }
}

TEST(Prepare, FreeSpaceMustCoverTheExpandedTreeAndAHundredMebibytes) {
  TempDir mount_point;
  ASSERT_EQ(::mount("tmpfs", mount_point.path.c_str(), "tmpfs", 0, "size=160m"), 0);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mount_point.path};

  for (std::int64_t beyond : {-1, 0}) {
    // The install tree first, then an archive sized to the free space that remains.
    Installed probe(mount_point.path / ("probe" + std::to_string(-beyond)));
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mount_point.path.c_str(), &st), 0);
    const std::int64_t free_bytes = static_cast<std::int64_t>(st.f_bavail) * st.f_frsize;
    auto entries = kit::build_entries("0.9.4-preview");
    std::int64_t fixed = 0;
    for (const auto& e : entries) fixed += static_cast<std::int64_t>(e.data.size());
    // beyond -1: one byte short of the expanded size plus 100 MiB; 0: exactly enough.
    const std::int64_t padding = free_bytes - 104857600 - fixed - (beyond < 0 ? -1 : 0);
    ASSERT_GT(padding, 0);
    Release sized("0.9.4-preview", {kit::file_entry("assets/padding.bin", std::string(padding, '\0'))});
    fs::copy_file(sized.archive, probe.archive, fs::copy_options::overwrite_existing);
    probe.release.envelope = sized.envelope;
    const std::string m = message_of([&] { probe.prepare(); });
    if (beyond < 0) {
      EXPECT_EQ(m, cm::NO_SPACE);
      EXPECT_TRUE(probe.stages().empty());
    } else {
      EXPECT_EQ(m, "");
      EXPECT_EQ(probe.stages().size(), 1u);
    }
    fs::remove_all(probe.root);
  }
}

TEST(StartHelper, RunsDetachedFromTheProgramAndInstalls) {
  Installed in;
  Child program({"sleep", "30"});
  in.installation.pid = program.pid;
  const PreparedUpdate p = in.prepare();
  const pid_t helper = start_helper(p);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(::getsid(helper), helper) << "a session of its own";
  EXPECT_EQ(slurp("/proc/" + std::to_string(helper) + "/comm"), "Lumarch-Update\n") << "its own name";
  for (int fd : {0, 1, 2})
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(helper) + "/fd/" + std::to_string(fd)), "/dev/null");
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(helper) + "/cwd"), p.helper.parent_path());
  EXPECT_EQ(tree_of(in.install).at("BUILD-INFO.json").find(lumarch::VERSION) != std::string::npos, true);
  program.kill_now();
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  // The staged program is a stand-in that cannot answer the probe: the swap is undone.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(json::parse(slurp(in.settings / "update-result.json"))["ok"], false);
  EXPECT_NE(slurp(in.install / "BUILD-INFO.json").find(lumarch::VERSION), std::string::npos);
  EXPECT_EQ(in.stages().size(), 1u);
}

// Another account that made "updates" first could swap the job folder between
// the plan and the helper's start and have its own program run as the user.
TEST(Prepare, AnUpdatesFolderThatIsNotPrivateIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const auto other = account("lumarch-other");
  struct Case {
    const char* name;
    std::function<void(const fs::path& updates)> edit;
  };
  const Case cases[] = {
      {"made by another account", [&](const fs::path& updates) { give(updates, other, fs::perms(0777)); }},
      {"another account's, closed", [&](const fs::path& updates) { give(updates, other, fs::perms(0700)); }},
      {"the user's own, open to all",
       [](const fs::path& updates) { fs::permissions(updates, fs::perms(0777)); }},
      {"the user's own, open to the group",
       [](const fs::path& updates) { fs::permissions(updates, fs::perms(0770)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed in;
    c.edit(in.settings / "updates");
    EXPECT_EQ(message_of([&] { in.prepare(); }), cm::FOLDER_NOT_PRIVATE);
    EXPECT_TRUE(in.stages().empty());
    std::size_t jobs = 0;
    for (const auto& e : fs::directory_iterator(in.settings / "updates"))
      jobs += e.path().filename().string().rfind("job-", 0) == 0;
    EXPECT_EQ(jobs, 0u);
    EXPECT_EQ(message_of([&] { download_release(in.release.response(), "watch", in.settings); }),
              cm::FOLDER_NOT_PRIVATE);
  }
}

// Between the plan and the helper's start (the panel polls every 150 ms), what
// the helper is started from may not be swapped: it runs from the job folder
// checked at that moment, through what was opened, or not at all.
TEST(StartHelper, StartsOnlyFromTheCheckedJobFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const auto other = account("lumarch-other");
  struct Case {
    const char* name;
    std::function<void(const PreparedUpdate& p, const fs::path& updates, const fs::path& planted)> swap;
  };
  const Case cases[] = {
      {"job folder renamed and replaced by another's",
       [&](const PreparedUpdate& p, const fs::path&, const fs::path& planted) {
         const fs::path job = p.plan.parent_path();
         fs::rename(job, fs::path(job) += ".moved");
         fs::create_directories(job / "helper");
         fs::copy_file(planted, p.helper);
         for (const fs::path& f : {job, job / "helper", p.helper}) give(f, other, fs::perms(0755));
       }},
      {"job folder replaced by a link",
       [&](const PreparedUpdate& p, const fs::path&, const fs::path& planted) {
         const fs::path job = p.plan.parent_path();
         fs::rename(job, fs::path(job) += ".moved");
         fs::create_symlink(planted.parent_path(), job);
       }},
      {"helper replaced by a link",
       [&](const PreparedUpdate& p, const fs::path&, const fs::path& planted) {
         fs::remove(p.helper);
         fs::create_symlink(planted, p.helper);
       }},
      {"updates folder opened to all",
       [&](const PreparedUpdate& p, const fs::path& updates, const fs::path& planted) {
         fs::permissions(updates, fs::perms(0777));
         fs::remove(p.helper);
         fs::copy_file(planted, p.helper);
         give(p.helper, other, fs::perms(0755));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed in;
    TempDir theirs;
    const fs::path marker = theirs.path / "ran";
    const fs::path planted = theirs.path / "bin" / "Lumarch-Update";
    write_text(planted, "#!/bin/sh\ntouch " + marker.string() + "\n", fs::perms(0755));
    Child program({"sleep", "30"});
    in.installation.pid = program.pid;
    const PreparedUpdate p = in.prepare();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.swap(p, in.settings / "updates", planted);
    EXPECT_NE(message_of([&] { start_helper(p); }), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker)) << "the planted program ran";
    program.kill_now();
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);
  return RUN_ALL_TESTS();
}
