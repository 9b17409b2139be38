// lumarch-release as a publisher uses it: a key made once and kept private, and
// envelopes signed only for releases the program would take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "support/test_packages.hpp"
#include "update/update_client.hpp"

namespace fs = std::filesystem;
using namespace lumarch::update;
using namespace lumarch::testing;

namespace {

// Runs the keygen, pubkey and sign commands as child processes and checks status, text and files.
// The first test makes a key and then tries to make others where it must be refused; the second
// feeds sign a single real package with varying options. What sign does accept is passed to the
// client's verify_release, so tool and program are held to the same rules. Both tests go through
// release_tool and need neither network nor server.
struct Result {
  int status;
  std::string output;  // standard output and error together
};

// Puts the tool's path before the arguments and waits for the child to finish before reading its
// output file, which disappears with d on return.
Result release_tool(const std::vector<std::string>& args) {
  TempDir d;
  std::vector<std::string> all = {LUMARCH_RELEASE_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  Child c(all, {}, d.path / "out");
  const int status = c.wait();
  return {status, slurp(d.path / "out")};
}

// Looks for a line made up of exactly 64 lower-case hexadecimal digits and ended by a newline. A
// line of 63 digits, or one with a label before the key, does not match.
bool has_public_key(const std::string& text) {
  return std::regex_search(text, std::regex("(^|\n)[0-9a-f]{64}\n"));
}

}  // namespace

TEST(ReleaseTool, KeygenWritesAPrivateKeyOnceAndSaysWhenItCannot) {
  TempDir d;
  const fs::path key = d.path / "release.pem";
  const Result made = release_tool({"keygen", key.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(has_public_key(made.output));
  // The whole outputs are compared, so keygen may print nothing that pubkey does not print as
  // well.
  EXPECT_EQ(release_tool({"pubkey", key.string()}).output, made.output);
  EXPECT_EQ(mode_of(key), 0600u) << "readable by its owner only";
  // Saved before the refusals, the first of which aims at this very file.
  const std::string pem = slurp(key);

  // The link's target does not exist. A check that follows links would call the path free, and
  // opening it for writing could create elsewhere.pem.
  fs::create_symlink(d.path / "elsewhere.pem", d.path / "link.pem");
  struct Refusal {
    fs::path path;
    std::string says;
  };
  // In order: a key that exists, a dangling link, a path whose folder is missing, and a folder
  // itself. Only the third is about writing; the others are refused because something is already
  // there.
  for (const Refusal& r : {Refusal{key, "already exists; keygen never replaces a key"},
                           Refusal{d.path / "link.pem", "already exists"},
                           Refusal{d.path / "no" / "folder.pem", "cannot write"},
                           Refusal{d.path, "already exists"}}) {
    SCOPED_TRACE(r.path.string());
    const Result refused = release_tool({"keygen", r.path.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find(r.says), std::string::npos) << refused.output;
    EXPECT_FALSE(has_public_key(refused.output)) << "no key is announced that was not written";
  }
  EXPECT_EQ(slurp(key), pem) << "the key stays as it was";
  EXPECT_FALSE(fs::exists(d.path / "elsewhere.pem")) << "a link in its place is not followed";
}

TEST(ReleaseTool, SignTakesOnlyWhatTheProgramWouldAndSaysWhatIsWrong) {
  TempDir out;
  // One package serves every row, so what its BUILD-INFO.json says (watch, linux, 0.9.4-preview)
  // is fixed and the options are made to disagree with it.
  const Package p = make_package(out.path, "0.9.4-preview", LUMARCH_PROGRAM_NEXT);
  const std::string key = std::string(LUMARCH_FIXTURES) + "/release-test-key.pem";
  const std::vector<std::string> base = {"sign", "--key", key, "--archive", p.zip.string()};
  // Adds a row's options to the key and archive that all calls share. The base list is copied, so
  // rows do not affect each other.
  const auto sign = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return release_tool(args);
  };
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each row gives enough valid options to reach the check it is about. The expiry rows, for
  // example, use the right version and edition, so nothing else can be refused first. "7d" shows
  // that a number followed by other text is not read as 7.
  const std::vector<Case> refused = {
      {{"--version", "0.9.4-preview"}, "sign needs --edition"},
      {{"--version", "0.9.4-preview", "--edition", "deluxe"}, "unknown edition \"deluxe\""},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--platform", "linux-arm64"},
       "unknown platform \"linux-arm64\""},
      {{"--version", "0.9", "--edition", "watch"}, "version \"0.9\" is not one the program takes"},
      {{"--version", "0.9.4-beta", "--edition", "watch"}, "version \"0.9.4-beta\" is not one the program takes"},
      {{"--version", "0.9.5-preview", "--edition", "watch"},
       "its BUILD-INFO.json says version \"0.9.4-preview\", the envelope would say \"0.9.5-preview\""},
      {{"--version", "0.9.4-preview", "--edition", "playable"}, "its BUILD-INFO.json says edition \"watch\""},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--platform", "windows-x86_64"},
       "its BUILD-INFO.json says platform \"linux\""},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--expires-days", "0"}, "--expires-days takes 1 to"},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--expires-days", "3651"}, "--expires-days takes 1 to"},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--expires-days", "7d"}, "--expires-days takes 1 to"},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--expires", "1000"}, "would have expired already"},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--expires", "2000000000", "--expires-days", "5"},
       "not both"},
      {{"--version", "0.9.4-preview", "--edition", "watch", "--channel", "beta"}, "unknown option --channel"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = sign(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    // The envelope goes to standard output, so a refused call must not leave even part of one
    // there for a publisher to redirect into a file.
    EXPECT_EQ(r.output.find("payload"), std::string::npos) << "no envelope";
  }

  // The publisher's choice of expiry, and the default of 30 days.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The second pair has no extra options and so exercises the default.
  for (const auto& [more, days] : {std::pair<std::vector<std::string>, int>{{"--expires-days", "7"}, 7},
                                   std::pair<std::vector<std::string>, int>{{}, 30}}) {
    std::vector<std::string> args = {"--version", "0.9.4-preview", "--edition", "watch"};
    args.insert(args.end(), more.begin(), more.end());
    const Result r = sign(args);
    ASSERT_EQ(r.status, 0) << r.output;
    // The complete output is parsed, so any additional text around the envelope would fail here.
    // Verification is done as a client at 0.9.3-preview, for which 0.9.4-preview is an update.
    const json manifest = verify_release(json::parse(r.output), "watch", "linux-x86_64", "0.9.3-preview");
    // Seven days are 604800 seconds, so 604680 to 604920 passes. The clock was read before
    // signing, and the two minutes allow for a slow run.
    EXPECT_NEAR(static_cast<double>(manifest["expires"].get<std::int64_t>() - now), days * 86400.0, 120.0);
  }
}
