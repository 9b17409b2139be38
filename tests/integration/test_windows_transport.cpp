// The Windows build's update transport (libcurl over Windows' own TLS, built
// with mingw-w64) under Wine, against the real HTTPS test service on this
// process's private loopback: the request it makes, redirects, a size that
// does not match, and certificate checking. Run by scripts/test-windows.
//
// Wine's TLS layer accepts any server certificate by itself, where Windows
// checks it against the system's store; the probe is therefore built to trust
// one CA file, which the test writes, so that libcurl checks the chain and the
// host name through the Windows certificate calls (crypt32), as Wine has them.
#include <gtest/gtest.h>

#include "support/update_service.hpp"
#include "support/wine.hpp"
#include "update/update_client.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using lumarch::update::json;
namespace cm = lumarch::update::client_messages;

namespace {

const std::string HOST = "updates.lumarch.invalid";  // the build's update host
const std::string VERSION = "0.9.3-preview";
UpdateService* service = nullptr;

class ServiceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    enter_private_network();
    end_wine_server();
    service = new UpdateService(HOST);
    const fs::path ca = fs::path(std::getenv("WINEPREFIX")) / "drive_c" / "lumarch-test" / "ca.pem";
    fs::create_directories(ca.parent_path());
    fs::copy_file(service->dir.path / "ca.pem", ca, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    delete service;
    service = nullptr;
    end_wine_server();
  }
};

// A signed Windows release of a real archive, served at /files/NAME.zip.
struct Release {
  TempDir dir{"lumarch-release"};
  fs::path archive;
  json envelope;
  Release() {
    archive = dir.path / "lumarch-watch-0.9.4-preview-windows-x86_64.zip";
    kit::write_zip(archive, kit::build_entries("0.9.4-preview", "watch", "win32"));
    const json manifest =
        kit::manifest_for(archive, {"0.9.4-preview", "watch", "windows-x86_64", unix_now() + 3600});
    envelope = kit::sign_payload(test_key(), manifest.dump());
  }
  std::string path() const { return "/files/" + archive.filename().string(); }
  json response() const { return {{"release", envelope}, {"download_url", service->url(path())}}; }
  json route(const std::string& content_length = "auto") const {
    return {{"status", 200}, {"body_file", archive.string()}, {"content_length", content_length}};
  }
};

// One run of the Windows probe; its JSON answer.
json probe(const std::vector<std::string>& args) {
  TempDir d;
  std::vector<std::string> all = {WINE, windows_path(windows_bin() / "update_probe.exe")};
  all.insert(all.end(), args.begin(), args.end());
  Child c(all, {}, d.path / "out");
  c.wait();
  const std::string out = slurp(d.path / "out");
  try {
    return json::parse(out.substr(0, out.find_first_of("\r\n")));
  } catch (const std::exception&) {
    return {{"error", "no answer: " + out}};
  }
}

std::string error_of(const json& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>() : "";
}

}  // namespace

TEST(WineTransport, AsksForTheWindowsReleaseWithTheRightHeaders) {
  TempDir settings;
  const Release release;
  service->set_routes({{"/api/updates", {{"body", release.response().dump()}}}});
  const auto before = service->requests().size();
  const json answer = probe({"check", windows_path(settings.path)});
  ASSERT_EQ(error_of(answer), "");
  EXPECT_EQ(answer["offer"]["download_url"], service->url(release.path()));
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), before + 1);
  const json& r = requests.back();
  EXPECT_EQ(r["path"], "/api/updates");
  EXPECT_EQ(r["query"], "edition=watch&platform=windows-x86_64&current=" + VERSION);
  EXPECT_EQ(r["user_agent"], "Lumarch/" + VERSION);
  EXPECT_EQ(r["accept"], "application/json, application/zip");
}

TEST(WineTransport, RedirectsAreNeverFollowed) {
  TempDir settings;
  const Release release;
  for (int status : {301, 302, 307}) {
    service->set_routes(
        {{"/api/updates", {{"status", status}, {"headers", {{"Location", service->url("/moved")}}}}},
         {"/moved", {{"body", release.response().dump()}}}});
    EXPECT_EQ(error_of(probe({"check", windows_path(settings.path)})), cm::REDIRECTED) << status;
  }
  EXPECT_EQ(service->count("/moved"), 0);
}

TEST(WineTransport, DownloadsTheVerifiedArchiveAndRefusesAWrongSize) {
  TempDir settings;
  const Release release;
  const fs::path response = settings.path / "response.json";
  write_text(response, release.response().dump());
  const std::string size = std::to_string(fs::file_size(release.archive));

  service->set_routes({{release.path(), release.route(std::to_string(std::stoll(size) + 1))}});
  EXPECT_EQ(error_of(probe({"download", windows_path(response), windows_path(settings.path)})),
            cm::SIZE_MISMATCH);
  EXPECT_TRUE(!fs::exists(settings.path / "updates") || fs::is_empty(settings.path / "updates"))
      << "a refused download leaves no file";

  service->set_routes({{release.path(), release.route()}});
  const json answer = probe({"download", windows_path(response), windows_path(settings.path)});
  ASSERT_EQ(error_of(answer), "");
  const std::string archive = answer["archive"];
  EXPECT_EQ(archive.rfind(windows_path(settings.path / "updates") + "\\", 0), 0u) << archive;
}

TEST(WineTransport, AnUntrustedCertificateIsNoConnection) {
  TempDir settings;
  service->start("stranger");  // a certificate for the right host from a CA nobody trusts
  const auto before = service->requests().size();
  EXPECT_EQ(error_of(probe({"check", windows_path(settings.path)})), cm::UNREACHABLE);
  EXPECT_EQ(service->requests().size(), before) << "no request may be sent over an unverified connection";
  service->start("server");
  const Release release;
  service->set_routes({{"/api/updates", {{"body", release.response().dump()}}}});
  EXPECT_EQ(error_of(probe({"check", windows_path(settings.path)})), "")
      << "the trusted one is reached again";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);
  return RUN_ALL_TESTS();
}
