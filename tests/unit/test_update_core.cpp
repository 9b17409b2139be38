/*
 * Follows a release from its signed envelope to an unpacked build: text, path and Base64 decoding,
 * signature and manifest fields, versions, archive member rules, extraction, and the last check of
 * the stage. Manifests are signed with a fixture key and archives are written on the spot, some
 * with false sizes, names or flags. Refusals are compared by their message, where an empty string
 * stands for success. Many tests start from a good release and change one thing, so that the
 * message can be traced to that change. A stage has to be extracted before the staged check can
 * run on it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json_numbers.hpp"
#include "base/utf8_text.hpp"
#include "release_kit.hpp"
#include "support/temp_dir.hpp"
#include "update/update_core.hpp"
#include "update/update_files.hpp"
#include "update/update_key.hpp"

namespace fs = std::filesystem;
using namespace lumarch::update;
namespace kit = lumarch::release_kit;

namespace {

using lumarch::testing::TempDir;

// The clock that verify() hands to verify_release, which keeps the expiry tests independent of the
// real date. StagedRelease uses the system clock instead, because the calls it serves take no time
// argument.
constexpr std::int64_t NOW = 1'800'000'000;

const std::string& test_key() {
  static const std::string pem = kit::read_file(fs::path(LUMARCH_FIXTURES) / "release-test-key.pem");
  return pem;
}

// Passes verify() as it stands, with 60 seconds left to run. The size and hash belong to no
// archive, so tests that unpack something use the manifest of StagedRelease.
json base_manifest() {
  return {{"schema", 1},
          {"product", "lumarch"},
          {"channel", "preview"},
          {"edition", "watch"},
          {"platform", "linux-x86_64"},
          {"version", "0.9.4-preview"},
          {"expires", NOW + 60},
          {"size", 1234},
          {"sha256", std::string(64, 'a')},
          {"artifact", "lumarch-0.9.4.zip"}};
}

json envelope_for(const json& manifest, const std::string& pem = test_key()) {
  return kit::sign_payload(pem, manifest.dump());
}

// The message of the UpdateError that `f` throws, or "" when it succeeds.
template <class F>
std::string message_of(F&& f) {
  // Catches UpdateError and nothing else: a file-system error goes through and fails the test
  // instead of passing for a refusal.
  try {
    f();
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

std::string verify(const json& envelope, std::optional<std::string> current = std::nullopt) {
  return message_of([&] { verify_release(envelope, "watch", "linux-x86_64", current, NOW); });
}

// Runs the member rules over an archive made of the build's files plus `extra`.
std::string member_rules(const std::vector<kit::Entry>& extra, bool with_build = true) {
  TempDir dir;
  std::vector<kit::Entry> entries =
      with_build ? kit::build_entries("0.9.4-preview") : std::vector<kit::Entry>{};
  entries.insert(entries.end(), extra.begin(), extra.end());
  kit::write_zip(dir.path / "a.zip", entries);
  // Opened outside message_of, so a failure to open the archive is not taken for a verdict of the
  // member rules.
  const Archive archive(dir.path / "a.zip");
  return message_of([&] { archive_members(archive, [](const Member&) {}); });
}

// A signed release of a real archive, extracted into a stage, and its plan.
struct StagedRelease {
  TempDir dir;
  fs::path archive, stage;
  json manifest, plan;
  // Leaves the unpacking to the test: job is created, but stage is just a path, and
  // extract_verified must make that folder itself, since it throws when the stage exists. Extra
  // entries come after the good ones in the archive.
  explicit StagedRelease(std::vector<kit::Entry> extra = {}) {
    auto entries = kit::build_entries("0.9.4-preview");
    entries.push_back(kit::dir_entry("docs/"));
    entries.push_back(kit::file_entry("docs/readme.txt", "hello"));
    entries.insert(entries.end(), extra.begin(), extra.end());
    archive = dir.path / "lumarch-0.9.4.zip";
    kit::write_zip(archive, entries);
    const std::int64_t later =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        3600;
    // Comes after write_zip, because the manifest is made from the finished archive. A false
    // member size is therefore covered by a matching hash and has to be caught further on.
    manifest = kit::manifest_for(archive, {"0.9.4-preview", "watch", "linux-x86_64", later});
    fs::create_directories(dir.path / "job");
    stage = dir.path / "job" / "stage";
    // The plan repeats facts of the signed release as loose, unsigned fields. The staged check has
    // to compare them with the release, and tests alter them one at a time.
    plan = {{"release", envelope_for(manifest)}, {"edition", "watch"},
            {"platform", "linux-x86_64"},        {"current_version", "0.9.3-preview"},
            {"archive", archive.string()},       {"stage_dir", stage.string()},
            {"version", "0.9.4-preview"},        {"executable", "Lumarch-Watch"}};
  }
};

}  // namespace

// What Windows hands over as UTF-16 (profile folders, the command line) arrives whole as UTF-8.
TEST(Utf8Text, Utf16NamesArriveWhole) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  // U+0141 is 101 000001 in binary, which gives the bytes c5 81. The rocket U+1F680 is the pair
  // D83D DE80 in UTF-16 and four bytes in UTF-8; the rows with unpaired surrogates use one half of
  // that same pair.
  const std::vector<Case> cases = {
      {u"C:\\Users\\\u0141ukasz\\AppData\\Roaming", "C:\\Users\\\xc5\x81ukasz\\AppData\\Roaming"},
      {u"\u0160\u00e1rka", "\xc5\xa0\xc3\xa1rka"},
      {u"\u0414\u043c\u0438\u0442\u0440\u0438\u0439",
       "\xd0\x94\xd0\xbc\xd0\xb8\xd1\x82\xd1\x80\xd0\xb8\xd0\xb9"},
      {u"\u5f20\u4f1f", "\xe5\xbc\xa0\xe4\xbc\x9f"},
      {u"\U0001F680 launch", "\xf0\x9f\x9a\x80 launch"},
      // Unpaired surrogates, which Windows file names may hold, become U+FFFD.
      {std::u16string{u'a', char16_t(0xD83D), u'b'},
       "a\xef\xbf\xbd"
       "b"},
      {std::u16string{char16_t(0xDE80), u'x'}, "\xef\xbf\xbdx"},
      {std::u16string{u'x', char16_t(0xD83D)}, "x\xef\xbf\xbd"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lumarch::utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(lumarch::path_to_utf8(lumarch::path_from_utf8(c.utf8)), c.utf8);
  }
}

TEST(Utf8Text, NetworkPathsAreAbsolute) {
  struct Case {
    const char* path;
    bool absolute, share_root;
  };
  // A network path needs both a server and a share, neither of them empty, before it counts as
  // absolute. It is a share root when nothing but a separator follows the share.
  const std::vector<Case> cases = {
      {"\\\\server\\share\\Lumarch", true, false},
      {"\\\\server\\share", true, true},
      {"\\\\server\\share\\", true, true},
      {"//server/share/Lumarch", true, false},
      {"\\\\server", false, false},
      {"\\\\server\\", false, false},
      {"\\\\\\share", false, false},
      {"\\\\server\\\\share", false, false},
      {"Lumarch\\bin", false, false},
      {"/opt/lumarch", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lumarch::absolute_path(lumarch::path_from_utf8(c.path)), c.absolute) << c.path;
    EXPECT_EQ(lumarch::network_share_root(lumarch::path_from_utf8(c.path)), c.share_root) << c.path;
  }
}

TEST(UpdateKey, DevelopmentBuildsCarryTheTestKey) {
  // The envelope tests rest on this: their signatures verify because the key built into the
  // program is the public half of the fixture key.
  EXPECT_EQ(std::string(PUBLIC_KEY_HEX), kit::public_key_hex(test_key()));
  EXPECT_TRUE(USING_TEST_KEY);
}

TEST(Base64, PaddingAlphabetAndLength) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  // Padding may be left out but must be right where it is given. "QUI" holds 18 bits, enough for
  // the two bytes of "AB", while "Q" holds 6 and cannot fill one. Both alphabets decode alike:
  // "-_-_" and "+/+/" are the values 62, 63, 62, 63, which make fb ff bf.
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUI", "AB"},
      {"QUI=", "AB"},
      {"QQ", "A"},
      {"QQ==", "A"},
      {"-_-_", "\xfb\xff\xbf"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QQ=A", std::nullopt},
      {"Q", std::nullopt},
      {"QUJD!", std::nullopt},
      {"QQ===", std::nullopt},
      {"QU JD", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.decoded) << c.text;
}

TEST(ReleaseEnvelope, ShapeEncodingAndSignature) {
  const json manifest = base_manifest();
  const json good = envelope_for(manifest);
  EXPECT_EQ(verify(good), "");

  json third = good;
  third["extra"] = "x";
  json number = good;
  number["payload"] = 5;
  json padded = good;
  // The outer remainder matters when the length is already a multiple of 4: (4 - 0) % 4 adds
  // nothing, where 4 alone would add four signs. A remainder of 3 adds one.
  padded["payload"] = padded["payload"].get<std::string>() +
                      std::string((4 - good["payload"].get<std::string>().size() % 4) % 4, '=');
  json standard = good;  // "+" and "/" in place of "-" and "_"
  std::string sig = standard["signature"];
  for (char& c : sig) c = c == '-' ? '+' : c == '_' ? '/' : c;
  standard["signature"] = sig;
  json tampered = good;  // one byte of the payload changed, re-encoded
  std::string payload = manifest.dump();
  // The payload stays valid JSON with a well-formed version, 1.9.4-preview, and keeps the old
  // signature, so the signature is the one thing left to refuse it.
  payload[payload.find("0.9.4")] = '1';
  tampered["payload"] = kit::base64url(payload);
  const json other_key = envelope_for(manifest, kit::generate_key_pem());

  const std::string unverified = messages::UNVERIFIED;
  EXPECT_EQ(verify(third), unverified);
  EXPECT_EQ(verify(number), unverified);
  EXPECT_EQ(verify(padded), "");
  EXPECT_EQ(verify(standard), "");
  EXPECT_EQ(verify(tampered), unverified);
  EXPECT_EQ(verify(other_key), unverified);
  EXPECT_EQ(verify(json::array()), unverified);
  // The signature is good here, so the refusal has to come from reading the payload.
  EXPECT_EQ(verify(kit::sign_payload(test_key(), "[1, 2]")), unverified);  // not an object
  EXPECT_EQ(verify(kit::sign_payload(test_key(), "{broken")), unverified);
}

TEST(ReleaseEnvelope, FieldsOfAtMost16384Characters) {
  // A payload whose Base64 text is exactly 16384 characters: 12288 bytes.
  json manifest = base_manifest();
  // The empty note goes in first so that its key, quotes and comma are counted before the filler
  // is measured. Base64 turns 3 bytes into 4 characters, so 12288 bytes make 16384. The accepted
  // result also shows that an unknown member is tolerated.
  manifest["note"] = "";
  const std::size_t filler = 12288 - manifest.dump().size();
  manifest["note"] = std::string(filler, 'x');
  ASSERT_EQ(manifest.dump().size(), 12288u);
  json envelope = envelope_for(manifest);
  ASSERT_EQ(envelope["payload"].get<std::string>().size(), 16384u);
  EXPECT_EQ(verify(envelope), "");
  envelope["payload"] = envelope["payload"].get<std::string>() + "=";  // still valid Base64, one too long
  EXPECT_EQ(verify(envelope), messages::UNVERIFIED);
}

TEST(ReleaseManifest, EveryFieldIsChecked) {
  struct Case {
    const char* member;
    json value;
    std::string message;
  };
  const std::string bad = messages::UNVERIFIED;
  // Expiry must lie after the clock: NOW is refused and NOW + 1 passes. The largest size is
  // 2147483648 bytes, or 2 GiB. Numbers must be JSON integers, so 12.0, true and quoted digits
  // fail. A bad version has its own message, even when it is not a string.
  const Case cases[] = {
      {"schema", 2, bad},
      {"schema", "1", bad},
      {"product", "Lumarch", bad},
      {"channel", "stable", bad},
      {"edition", "playable", bad},
      {"platform", "windows-x86_64", bad},
      {"expires", NOW, bad},
      {"expires", NOW + 1, ""},
      {"expires", 1.7e9, bad},
      {"expires", true, bad},
      {"expires", std::to_string(NOW + 60), bad},
      {"size", 0, bad},
      {"size", 2147483648ll, ""},
      {"size", 2147483649ll, bad},
      {"size", 12.0, bad},
      {"size", true, bad},
      {"sha256", std::string(64, 'A'), bad},
      {"sha256", std::string(63, 'a'), bad},
      {"artifact", "lumarch-0.9.4.zip", ""},
      {"artifact", "a b.zip", bad},
      {"artifact", "x.ZIP", bad},
      {"artifact", ".zip", bad},
      {"artifact", "../x.zip", bad},
      {"version", "0.10.0-beta", messages::UNSUPPORTED_VERSION},
      {"version", "v1.2.3", messages::UNSUPPORTED_VERSION},
      {"version", 1.5, messages::UNSUPPORTED_VERSION},
  };
  for (const auto& c : cases) {
    // Signed again after the change, so the field check is what answers, not the signature.
    json m = base_manifest();
    m[c.member] = c.value;
    EXPECT_EQ(verify(envelope_for(m)), c.message) << c.member << " = " << c.value.dump();
  }
  json missing = base_manifest();
  missing.erase("sha256");
  EXPECT_EQ(verify(envelope_for(missing)), bad);
}

TEST(Versions, OrderAndMessages) {
  EXPECT_LT(version_tuple("1.2.3-preview"), version_tuple("1.2.3"));
  EXPECT_LT(version_tuple("1.2.3"), version_tuple("1.2.4-preview"));
  EXPECT_EQ(version_tuple("01.2.3"), version_tuple("1.2.3"));
  // The last number is 0 for a preview, which sorts it before the finished 1.2.3, while the third
  // number still puts 1.2.4-preview after both.
  EXPECT_EQ(version_tuple(json("0.9.3-preview")), (VersionKey{0, 9, 3, 0}));
  for (const char* bad : {"1.2", "1.2.3.4", "12345.1.1", "1.2.3-beta", " 1.2.3", "1.2.3-preview "})
    EXPECT_EQ(message_of([&] { version_tuple(std::string(bad)); }), messages::UNSUPPORTED_VERSION) << bad;

  struct Case {
    const char* version;
    const char* current;
    std::string message;
  };
  const Case cases[] = {{"0.9.4-preview", "0.9.3-preview", ""},
                        {"0.9.3", "0.9.3-preview", ""},
                        {"0.9.3-preview", "0.9.3-preview", messages::NOT_NEWER},
                        {"0.9.2", "0.9.3-preview", messages::NOT_NEWER}};
  for (const auto& c : cases) {
    json m = base_manifest();
    m["version"] = c.version;
    EXPECT_EQ(verify(envelope_for(m), std::string(c.current)), c.message) << c.version;
  }
}

TEST(MemberRules, NamesTypesAndFlags) {
  struct Case {
    std::vector<kit::Entry> entries;
    std::string message;
  };
  const std::string unsafe = messages::UNSAFE_PATH, unsupported = messages::UNSUPPORTED_NAME;
  auto file = [](const char* name) { return kit::file_entry(name, "x"); };
  kit::Entry encrypted = file("secret.txt");
  encrypted.encrypted = true;
  // UNSAFE_PATH covers names that climb out, are absolute or have empty or dot parts, names that
  // meet once case is folded, and entries that are links, devices (0020644), pipes (0010644) or
  // encrypted. A mode without type bits, 0644, passes as a file. UNSUPPORTED_NAME covers what
  // Windows cannot store: device names, even with an extension or in a folder, and a final dot or
  // space. console.txt and com10 merely resemble device names.
  const Case cases[] = {
      {{kit::dir_entry("docs/"), file("docs/a.txt")}, ""},
      {{file("../x")}, unsafe},
      {{file("a//b")}, unsafe},
      {{file("/abs")}, unsafe},
      {{file("C:x")}, unsafe},
      {{file("./a")}, unsafe},
      {{file("a/./b")}, unsafe},
      {{file("a\\b")}, messages::UNSAFE_ORIGINAL_PATH},
      {{file("README"), file("Readme")}, unsafe},
      {{file("STRASSE"), file("stra\xc3\x9f"
                              "e")},
       unsafe},  // full case folding: ß folds to ss
      {{file("d"), kit::dir_entry("d/")}, unsafe},
      {{kit::link_entry("link", "/etc/passwd")}, unsafe},
      {{kit::file_entry("dev", "", 0020644)}, unsafe},
      {{kit::file_entry("fifo", "", 0010644)}, unsafe},
      {{kit::file_entry("plain-no-type", "x", 0644)}, ""},
      {{encrypted}, unsafe},
      {{file("aux")}, unsupported},
      {{file("nul.txt")}, unsupported},
      {{file("sub/com1.log")}, unsupported},
      {{file("LPT9")}, unsupported},
      {{file("name.")}, unsupported},
      {{file("name ")}, unsupported},
      {{file("console.txt")}, ""},
      {{file("com10")}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(member_rules(c.entries), c.message) << c.entries.back().name;
}

TEST(MemberRules, CountAndExpandedSizeLimits) {
  std::vector<kit::Entry> many;
  // Exactly 20000 members pass and one more fails. The build's files are left out because they
  // would count too.
  for (int i = 0; i < 20000; ++i) many.push_back(kit::file_entry("f" + std::to_string(i), ""));
  EXPECT_EQ(member_rules(many, false), "");
  many.push_back(kit::file_entry("one-more", ""));
  EXPECT_EQ(member_rules(many, false), messages::TOO_MANY_FILES);

  // A bomb by declared sizes: two members claiming almost 4 GiB each.
  kit::Entry a = kit::file_entry("a", "x"), b = kit::file_entry("b", "y");
  // 0xfffffff0 is 16 bytes short of 4 GiB, so the two claim nearly 8 GiB while holding one byte
  // each. The refusal has to come from the headers, before anything is unpacked.
  a.declared_size = b.declared_size = 0xfffffff0u;
  EXPECT_EQ(member_rules({a, b}), messages::TOO_MANY_FILES);
}

TEST(BuildCheck, IdentityAndExecutable) {
  struct Case {
    std::string machine, version, platform;
    bool executable;
    bool ok;
  };
  const Case cases[] = {
      {"x86_64", "0.9.4-preview", "linux", true, true},   {"AMD64", "0.9.4-preview", "linux", true, true},
      {"", "0.9.4-preview", "linux", true, false},        {"arm64", "0.9.4-preview", "linux", true, false},
      {"x86_64", "0.9.5-preview", "linux", true, false},  {"x86_64", "0.9.4-preview", "win32", true, false},
      {"x86_64", "0.9.4-preview", "linux", false, false},
  };
  json manifest = base_manifest();
  for (const auto& c : cases) {
    TempDir dir;
    for (const kit::Entry& e : kit::build_entries(c.version, "watch", c.platform, c.machine)) {
      // Without the executable the folder holds just BUILD-INFO.json, so a correct identity is not
      // enough to pass.
      if (!c.executable && e.name != "BUILD-INFO.json") continue;
      std::ofstream(dir.path / e.name) << e.data;
    }
    EXPECT_EQ(message_of([&] { validate_build(dir.path, manifest); }), c.ok ? "" : messages::BUILD_MISMATCH)
        << c.machine << " " << c.version << " " << c.platform;
  }
  EXPECT_EQ(executable_name("playable", "win32"), "Lumarch-Skyreach.exe");
}

TEST(Extraction, UnpacksWithPermissionsAndRefusesWholeArchives) {
  // The tool is stored as 0750 but must come out as 0755: the archive decides whether a file is
  // executable, not its exact permissions.
  StagedRelease r({kit::file_entry("bin/tool", "#!/bin/sh\n", 0100750)});
  EXPECT_EQ(extract_verified(r.archive, r.stage, r.manifest), "Lumarch-Watch");
  EXPECT_EQ(fs::status(r.stage).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(r.stage / "Lumarch-Watch").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(r.stage / "bin/tool").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(r.stage / "docs/readme.txt").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(kit::read_file(r.stage / "docs/readme.txt"), "hello");
  // An existing stage is a file-system failure, not an update error.
  EXPECT_THROW(extract_verified(r.archive, r.stage, r.manifest), std::system_error);

  // A damaged download never gets unpacked.
  json wrong = r.manifest;
  wrong["sha256"] = std::string(64, '0');
  EXPECT_EQ(message_of([&] { extract_verified(r.archive, r.dir.path / "other", wrong); }), messages::DAMAGED);
  // The hash is checked before the stage is created, so there is no folder at all. A refusal by
  // the member rules, in the next test, leaves an empty one.
  EXPECT_FALSE(fs::exists(r.dir.path / "other"));
}

TEST(Extraction, HostileArchivesLeaveNothingBehind) {
  struct Case {
    kit::Entry entry;
    std::string message;
  };
  kit::Entry bomb = kit::file_entry("zero", "0");
  bomb.declared_size = 0xfffffff0u;
  kit::Entry bomb2 = kit::file_entry("zero2", "0");
  bomb2.declared_size = 0xfffffff0u;
  const Case cases[] = {
      {kit::file_entry("../../escaped.txt", "pwned"), messages::UNSAFE_PATH},
      {kit::link_entry("docs/link", "../../../escaped.txt"), messages::UNSAFE_PATH},
      {kit::file_entry("DOCS/README.TXT", "case"), messages::UNSAFE_PATH},
      {bomb2, messages::TOO_MANY_FILES},
  };
  for (const auto& c : cases) {
    std::vector<kit::Entry> extra{c.entry};
    // The bomb row gets its partner here, so that the two declared sizes add up.
    if (c.entry.declared_size) extra.push_back(bomb);
    StagedRelease r(extra);
    // Two steps up from job/stage is this very folder, so an escaped.txt written by
    // "../../escaped.txt" would raise the count, as would a temporary file left beside the
    // archive.
    const auto before = std::distance(fs::directory_iterator(r.dir.path), fs::directory_iterator());
    EXPECT_EQ(message_of([&] { extract_verified(r.archive, r.stage, r.manifest); }), c.message)
        << c.entry.name;
    // is_empty throws on a missing path, so this line also requires that the stage was created.
    EXPECT_TRUE(fs::is_empty(r.stage)) << c.entry.name;  // nothing written at all
    EXPECT_EQ(std::distance(fs::directory_iterator(r.dir.path), fs::directory_iterator()), before);
    EXPECT_FALSE(fs::exists(r.dir.path.parent_path() / "escaped.txt"));
  }
}

TEST(StagedCheck, TrustsOnlyWhatItRecomputes) {
  struct Case {
    const char* what;
    std::function<void(StagedRelease&)> change;
    std::string message;
  };
  // "hellO" keeps the five bytes of "hello", so the hash alone gives it away; "hell" is shorter
  // and is reported as missing, not as changed. Each change is made to a freshly extracted
  // release, after extraction and before the check.
  const Case cases[] = {
      {"untouched", [](StagedRelease&) {}, ""},
      {"extra file", [](StagedRelease& r) { std::ofstream(r.stage / "docs/extra.txt") << "x"; },
       messages::UNEXPECTED_FILES},
      {"extra link", [](StagedRelease& r) { fs::create_symlink("/etc/passwd", r.stage / "passwd"); },
       messages::UNEXPECTED_FILES},
      {"changed byte", [](StagedRelease& r) { std::ofstream(r.stage / "docs/readme.txt") << "hellO"; },
       messages::STAGED_CHANGED},
      {"missing file", [](StagedRelease& r) { fs::remove(r.stage / "docs/readme.txt"); },
       messages::STAGED_MISSING},
      {"shorter file", [](StagedRelease& r) { std::ofstream(r.stage / "docs/readme.txt") << "hell"; },
       messages::STAGED_MISSING},
      {"file replaced by a link",
       [](StagedRelease& r) {
         const fs::path f = r.stage / "docs/readme.txt";
         // The link leads to the same content, so size and hash would match; the file must be
         // refused for being a link.
         std::ofstream(r.dir.path / "outside.txt") << "hello";
         fs::remove(f);
         fs::create_symlink(r.dir.path / "outside.txt", f);
       },
       messages::LINKED_FILES},
      {"folder replaced by a link",
       [](StagedRelease& r) {
         fs::rename(r.stage / "docs", r.dir.path / "docs-elsewhere");
         fs::create_directory_symlink(r.dir.path / "docs-elsewhere", r.stage / "docs");
       },
       messages::LINKED_FILES},
      {"version", [](StagedRelease& r) { r.plan["version"] = "0.9.5-preview"; }, messages::VERSION_CHANGED},
      {"executable", [](StagedRelease& r) { r.plan["executable"] = "Lumarch-Skyreach"; },
       messages::INVALID_EXECUTABLE},
      {"stage is a link",
       [](StagedRelease& r) {
         fs::rename(r.stage, r.dir.path / "real-stage");
         fs::create_directory_symlink(r.dir.path / "real-stage", r.stage);
       },
       messages::INVALID_STAGE},
      {"stage missing", [](StagedRelease& r) { fs::remove_all(r.stage); }, messages::INVALID_STAGE},
      {"already installed", [](StagedRelease& r) { r.plan["current_version"] = "0.9.4-preview"; },
       messages::NOT_NEWER},
  };
  for (const auto& c : cases) {
    StagedRelease r;
    extract_verified(r.archive, r.stage, r.manifest);
    c.change(r);
    EXPECT_EQ(message_of([&] { validate_staged_plan(r.plan); }), c.message) << c.what;
  }
}

TEST(StagedCheck, ALinkAboveTheStageIsRefused) {
  StagedRelease r;
  fs::create_directories(r.dir.path / "real" / "job");
  fs::create_directory_symlink(r.dir.path / "real", r.dir.path / "alias");
  // The link is two levels above the stage here. Extraction goes through it without complaint and
  // the staged check is what refuses, unlike the second half, where the link is the stage's direct
  // parent.
  const fs::path stage = r.dir.path / "alias" / "job" / "stage";
  extract_verified(r.archive, stage, r.manifest);
  r.plan["stage_dir"] = stage.string();
  EXPECT_EQ(message_of([&] { validate_staged_plan(r.plan); }), messages::LINKED_FILES);
  // The folder that directly holds the stage may itself be a link.
  StagedRelease s;
  fs::create_directories(s.dir.path / "real-job");
  fs::create_directory_symlink(s.dir.path / "real-job", s.dir.path / "job-link");
  const fs::path stage2 = s.dir.path / "job-link" / "stage";
  extract_verified(s.archive, stage2, s.manifest);
  s.plan["stage_dir"] = stage2.string();
  EXPECT_EQ(message_of([&] { validate_staged_plan(s.plan); }), "");
}

namespace {

// The member names the rules hand out for a byte-built archive, or the failure.
std::string stored_names(const std::vector<kit::RawEntry>& entries, std::vector<std::string>* names) {
  TempDir dir;
  kit::write_raw_zip(dir.path / "raw.zip", entries);
  return message_of([&] {
    // Opened inside message_of, unlike in member_rules, so an UpdateError raised on opening would
    // be returned as a message too.
    const Archive archive(dir.path / "raw.zip");
    archive_members(archive, [&](const Member& m) { names->push_back(m.name); });
  });
}

kit::RawEntry raw(std::string name, std::uint16_t flags = 0) {
  kit::RawEntry e;
  e.name = std::move(name);
  e.data = "x";
  e.flags = flags;
  return e;
}

// Bit 11 of a zip entry's flags says that its name is stored as UTF-8.
constexpr std::uint16_t UTF8_FLAG = 1 << 11;

// Resets the check hook however a test ends.
struct HookGuard {
  // The hooks capture locals of the test by reference. A guard declared after those locals is
  // destroyed before them, so the hook is gone while they still exist.
  explicit HookGuard(CheckHook hook) { set_check_hook(std::move(hook)); }
  ~HookGuard() { set_check_hook({}); }
};

}  // namespace

TEST(MemberRules, NamesAreJudgedExactlyAsStored) {
  // Each entry carries two names that disagree, the stored one and one in a Unicode-path field.
  // The second entry shows a harmless name in the field over a backslash in the stored one.
  kit::RawEntry renamed = raw("plain.txt"), hidden_backslash = raw("docs\\a.txt");
  renamed.unicode_path = "other.txt";
  hidden_backslash.unicode_path = "docs_a.txt";
  struct Case {
    const char* what;
    std::vector<kit::RawEntry> entries;
    std::string message;
    std::vector<std::string> names;
  };
  // The explicit length of 10 keeps the NUL, where a plain literal would end at "docs". Byte 82 is
  // é in code page 437, and c3 a9 in UTF-8. In the last row one name ends in é and the other in É,
  // so they collide only after both are decoded and their case is folded.
  const Case cases[] = {
      {"NUL inside a stored name", {raw(std::string("docs\0a.txt", 10))}, messages::UNSAFE_ORIGINAL_PATH, {}},
      {"backslash behind a Unicode-path field", {hidden_backslash}, messages::UNSAFE_ORIGINAL_PATH, {}},
      {"Unicode-path field ignored", {renamed}, "", {"plain.txt"}},
      {"code page 437 without the UTF-8 flag", {raw("caf\x82")}, "", {"caf\xc3\xa9"}},
      {"UTF-8 with the flag", {raw("caf\xc3\xa9", UTF8_FLAG)}, "", {"caf\xc3\xa9"}},
      {"the same name in both encodings",
       {raw("caf\x82"), raw("CAF\xc3\x89", UTF8_FLAG)},
       messages::UNSAFE_PATH,
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(stored_names(c.entries, &names), c.message) << c.what;
    if (c.message.empty()) {
      EXPECT_EQ(names, c.names) << c.what;
    }
  }
  // A name flagged as UTF-8 that is not: libzip already refuses the archive as unreadable.
  TempDir dir;
  kit::write_raw_zip(dir.path / "bad-utf8.zip", {raw("caf\xe9", UTF8_FLAG)});
  EXPECT_THROW(Archive(dir.path / "bad-utf8.zip"), ArchiveError);
}

TEST(MemberRules, DeclaredSizesCannotWrapTheirSum) {
  kit::RawEntry huge = raw("huge");
  // Added to the one byte of "small", this makes 2^64, which wraps to 0 in 64 bits. A plain sum
  // checked at the end would therefore look tiny.
  huge.zip64_size = UINT64_MAX;
  kit::RawEntry fits = raw("fits");
  fits.zip64_size = MAX_EXPANDED - 1;  // with the one byte of "small": exactly the limit
  std::vector<std::string> names;
  EXPECT_EQ(stored_names({raw("small"), huge}, &names), messages::TOO_MANY_FILES);
  EXPECT_TRUE(names.empty());  // refused before any member
  EXPECT_EQ(stored_names({raw("small"), fits}, &names), "");
}

TEST(Extraction, AMemberMustYieldExactlyItsDeclaredSize) {
  struct Case {
    const char* what;
    std::string data;
    std::uint32_t declared;
  };
  // The first member inflates to 64 MiB against 4096 declared bytes. The others miss by one byte
  // and by most of their length, so both too much and too little must be refused. The manifest was
  // made from this very archive, so its hash matches and the fault shows up while unpacking.
  const Case cases[] = {
      {"inflates far past its size", std::string(64 << 20, '\0'), 4096},
      {"one byte too many", std::string(4097, 'a'), 4096},
      {"falls short", std::string(100, 'b'), 8192},
  };
  for (const auto& c : cases) {
    kit::Entry member = kit::file_entry("docs/data.bin", c.data);
    member.declared_size = c.declared;
    StagedRelease r({member});
    EXPECT_EQ(message_of([&] { extract_verified(r.archive, r.stage, r.manifest); }), messages::DAMAGED)
        << c.what;
    ASSERT_TRUE(fs::is_directory(r.stage)) << c.what;
    EXPECT_TRUE(fs::is_empty(r.stage)) << c.what;  // nothing left behind
  }
}

TEST(StagedCheck, TrailingSeparatorsDoNotHideALinkedStage) {
  // On POSIX a path that ends in a separator is resolved through a final link, so asking whether
  // it is a link would answer for the folder behind it. Each ending is tried first on a real
  // folder, where it must pass, and then on a link.
  for (const char* tail : {"/", "/.", "//", "/./"}) {
    StagedRelease r;
    extract_verified(r.archive, r.stage, r.manifest);
    json with_tail = r.plan;
    with_tail["stage_dir"] = r.stage.string() + tail;
    EXPECT_EQ(message_of([&] { validate_staged_plan(with_tail); }), "") << tail;

    fs::rename(r.stage, r.dir.path / "real-stage");
    fs::create_directory_symlink(r.dir.path / "real-stage", r.stage);
    EXPECT_EQ(message_of([&] { validate_staged_plan(with_tail); }), messages::INVALID_STAGE) << tail;
  }
  StagedRelease r;
  extract_verified(r.archive, r.stage, r.manifest);
  // This names the very same folder, yet a path with ".." in it is refused.
  r.plan["stage_dir"] = (r.stage / ".." / "stage").string();
  EXPECT_EQ(message_of([&] { validate_staged_plan(r.plan); }), messages::INVALID_STAGE);
}

TEST(StagedCheck, AFileSwappedForALinkAfterItsHashIsRefused) {
  StagedRelease r;
  extract_verified(r.archive, r.stage, r.manifest);
  const fs::path target = r.stage / "docs" / "readme.txt";
  std::ofstream(r.dir.path / "outside.txt") << "hello";
  // The hook acts once readme.txt has been hashed. The link leads to equal content, so the hash
  // that was just taken cannot reveal the swap; a later look at the tree has to. That is why the
  // message differs from the plain link case in the table.
  HookGuard hook([&](CheckPoint point, const fs::path& p) {
    if (point != CheckPoint::StagedFileHashed || p != target) return;
    fs::remove(target);
    fs::create_symlink(r.dir.path / "outside.txt", target);
  });
  EXPECT_EQ(message_of([&] { validate_staged_plan(r.plan); }), messages::UNEXPECTED_FILES);
}

TEST(Extraction, TheBytesVerifiedAreTheBytesUnpacked) {
  // After the hash is checked, the file at the archive's path is swapped for
  // another archive; what is unpacked and checked must still be the verified one.
  StagedRelease r;
  auto evil_entries = kit::build_entries("0.9.4-preview");
  // Five bytes, like "hello", in a build of the same version, so neither size nor identity would
  // give the swapped archive away.
  evil_entries.push_back(kit::file_entry("docs/readme.txt", "EVIL!"));
  evil_entries.push_back(kit::file_entry("evil.txt", "planted"));
  kit::write_zip(r.dir.path / "evil.zip", evil_entries);
  auto swap = [&](CheckPoint point, const fs::path& p) {
    // Runs once, since evil.zip is gone after the rename. The rename puts another file at the
    // path, so code that opened the archive again by its path after hashing would unpack the wrong
    // one.
    if (point == CheckPoint::ArchiveHashed && p == r.archive && fs::exists(r.dir.path / "evil.zip"))
      fs::rename(r.dir.path / "evil.zip", r.archive);
  };
  {
    HookGuard hook(swap);
    EXPECT_EQ(extract_verified(r.archive, r.stage, r.manifest), "Lumarch-Watch");
  }
  EXPECT_EQ(kit::read_file(r.stage / "docs/readme.txt"), "hello");
  EXPECT_FALSE(fs::exists(r.stage / "evil.txt"));

  // The same swap during the staged-tree check: the stage is judged against the verified bytes.
  StagedRelease s;
  // Extracted before the hook is set, so the swap falls into validate_staged_plan and not into the
  // extraction.
  extract_verified(s.archive, s.stage, s.manifest);
  kit::write_zip(s.dir.path / "evil.zip", evil_entries);
  HookGuard hook([&](CheckPoint point, const fs::path& p) {
    if (point == CheckPoint::ArchiveHashed && p == s.archive && fs::exists(s.dir.path / "evil.zip"))
      fs::rename(s.dir.path / "evil.zip", s.archive);
  });
  EXPECT_EQ(message_of([&] { validate_staged_plan(s.plan); }), "");
}

TEST(ReleaseManifest, ExpiryBeyondSixtyFourBitsIsAFarFutureInteger) {
  json m = base_manifest();
  // The number is put into the text by hand, because a JSON value could not hold an integer this
  // long exactly. The 9 characters replaced are EXPIRES and its two quotes, and signing comes
  // after the replacement.
  m["expires"] = "EXPIRES";
  const std::string text = m.dump();
  auto with_expiry = [&](const std::string& literal) {
    std::string t = text;
    t.replace(t.find("\"EXPIRES\""), 9, literal);
    return verify(kit::sign_payload(test_key(), t));
  };
  EXPECT_EQ(with_expiry("18446744073709551616"), "");
  EXPECT_EQ(with_expiry(std::string(400, '9')), "");
  EXPECT_EQ(with_expiry("-18446744073709551616"), messages::UNVERIFIED);  // long past
  EXPECT_EQ(with_expiry("1e400"), messages::UNVERIFIED);                  // a real, however large
  EXPECT_EQ(with_expiry("18446744073709551616.0"), messages::UNVERIFIED);
}

// Numbers from the network are judged in the grammar's own form: whatever
// follows a number too large for a double is the reader's to refuse, and no
// exponent's length can overflow the scan (UBSan watches this one).
TEST(JsonNumbers, OnlyWholeNumbersAreTamedAndTheRestIsMalformed) {
  const std::string zeros309(309, '0'), zeros19(19, '0');
  struct Case {
    std::string text;
    std::string tamed;  // "" when the text must fail as malformed JSON
  };
  // Reals too large for a double become null, while 1e-999 stays as written. Integers are held to
  // 64 bits: 2^64 becomes 2^64 - 1, and one below the signed minimum becomes that minimum. Text
  // inside a string is left alone, even when it looks like a number.
  const Case cases[] = {
      {"[1e999]", "[null]"},
      {"[-1E+999, 2]", "[null, 2]"},
      {"[1e-999]", "[1e-999]"},
      {"[1e999-]", ""},
      {"[1e999+1]", ""},
      {"[1e999.5]", ""},
      {"[1e999e1]", ""},
      {"[1.e5]", ""},
      {"[01]", ""},
      {"[-]", ""},
      {"{\"intensity\": 1" + zeros309 + "e0." + zeros19 + "}", ""},
      {"[1e" + std::string(40, '9') + "]", "[null]"},
      {"[1e-" + std::string(40, '9') + "5]", "[1e-" + std::string(40, '9') + "5]"},
      {"[18446744073709551616, -9223372036854775809]", "[18446744073709551615, -9223372036854775808]"},
      {"[\"1e999-\"]", "[\"1e999-\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (!c.tamed.empty()) {
      EXPECT_EQ(lumarch::tame_json_numbers(c.text), c.tamed);
      // Given the original text, not the tamed one, so parse_json has to cope with the oversized
      // numbers by itself.
      EXPECT_NO_THROW(parse_json(c.text));
    } else {
      EXPECT_THROW(parse_json(c.text), json::parse_error);
    }
  }
}
