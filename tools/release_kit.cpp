#include "release_kit.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "update/update_core.hpp"

namespace fs = std::filesystem;

namespace lumarch::release_kit {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key load_private(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) throw std::runtime_error("not a private key in PEM form");
  return key;
}

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Rewrites the uncompressed size of the named members in the central directory.
void declare_sizes(const fs::path& path, const std::vector<Entry>& entries) {
  std::string bytes = read_file(path);
  auto u16 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
  check(eocd != std::string::npos, "no end of central directory");
  std::size_t at = u32(eocd + 16);
  for (std::uint32_t n = u16(eocd + 10); n > 0; --n) {
    check(u32(at) == 0x02014b50, "bad central directory");
    const std::uint32_t name_len = u16(at + 28), extra_len = u16(at + 30), comment_len = u16(at + 32);
    const std::string name = bytes.substr(at + 46, name_len);
    for (const Entry& e : entries)
      if (e.declared_size && e.name == name)
        for (int i = 0; i < 4; ++i)
          bytes[at + 24 + i] = static_cast<char>(*e.declared_size >> (8 * i) & 0xff);
    at += 46 + name_len + extra_len + comment_len;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  check(bool(in), "cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string generate_key_pem() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &raw) == 1,
        "key generation failed");
  Key key(raw, EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "cannot write key");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string public_key_hex(const std::string& private_pem) {
  const Key key = load_private(private_pem);
  unsigned char raw[32];
  std::size_t n = sizeof raw;
  check(EVP_PKEY_get_raw_public_key(key.get(), raw, &n) == 1 && n == 32, "not an Ed25519 key");
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex.push_back(DIGITS[c >> 4]);
    hex.push_back(DIGITS[c & 15]);
  }
  return hex;
}

std::string base64url(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

json sign_payload(const std::string& private_pem, const std::string& payload) {
  const Key key = load_private(private_pem);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t n = signature.size();
  check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &n,
                           reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1,
        "signing failed");
  return {{"payload", base64url(payload)}, {"signature", base64url(signature)}};
}

json manifest_for(const fs::path& archive, const ManifestFields& f) {
  return {{"schema", 1},
          {"product", "lumarch"},
          {"channel", "preview"},
          {"edition", f.edition},
          {"platform", f.platform},
          {"version", f.version},
          {"expires", f.expires},
          {"size", fs::file_size(archive)},
          {"sha256", update::hash_file(archive)},
          {"artifact", archive.filename().string()}};
}

void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  check(za != nullptr, "cannot create " + path.string());
  bool declared = false;
  for (const Entry& e : entries) {
    zip_int64_t index;
    if (e.directory) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(src);
    }
    check(index >= 0, std::string("cannot add ") + e.name + ": " + zip_strerror(za));
    const std::uint32_t mode = e.directory && e.mode == 0100644 ? 040755 : e.mode;
    check(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                           mode << 16) == 0,
          "cannot set attributes");
    if (e.encrypted)
      check(zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") == 0,
            "cannot encrypt");
    declared |= e.declared_size.has_value();
  }
  check(zip_close(za) == 0, std::string("cannot write ") + path.string() + ": " + zip_strerror(za));
  if (declared) declare_sizes(path, entries);
}

void write_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  std::string out, directory;
  auto put = [](std::string& to, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  };
  auto crc_of = [](const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  };
  for (const RawEntry& e : entries) {
    std::string extra;
    if (e.unicode_path) {
      std::string field;
      put(field, 1, 1);
      put(field, crc_of(e.name), 4);
      field += *e.unicode_path;
      put(extra, 0x7075, 2);
      put(extra, field.size(), 2);
      extra += field;
    }
    const std::uint64_t offset = out.size();
    const std::uint32_t crc = crc_of(e.data);
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, e.flags, 2);
    put(out, 0, 2);  // stored
    put(out, 0, 4);  // time and date
    put(out, crc, 4);
    put(out, e.data.size(), 4);
    put(out, e.data.size(), 4);
    put(out, e.name.size(), 2);
    put(out, extra.size(), 2);
    out += e.name + extra + e.data;

    std::string central_extra = extra;
    if (e.zip64_size) {
      put(central_extra, 0x0001, 2);
      put(central_extra, 8, 2);
      put(central_extra, *e.zip64_size, 8);
    }
    put(directory, 0x02014b50, 4);
    put(directory, 3 << 8 | 45, 2);  // made on Unix
    put(directory, e.zip64_size ? 45 : 20, 2);
    put(directory, e.flags, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, e.data.size(), 4);
    put(directory, e.zip64_size ? 0xffffffffu : e.data.size(), 4);
    put(directory, e.name.size(), 2);
    put(directory, central_extra.size(), 2);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, std::uint64_t(e.mode) << 16, 4);
    put(directory, offset, 4);
    directory += e.name + central_extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out;
  check(bool(file.flush()), "cannot write " + path.string());
}

std::vector<Entry> build_entries(const std::string& version, const std::string& edition,
                                 const std::string& platform, const std::string& machine) {
  json info = {{"product", "Lumarch"}, {"version", version}, {"edition", edition}, {"platform", platform}};
  if (!machine.empty()) info["machine"] = machine;
  const std::string exe = update::executable_name(edition, platform);
  return {file_entry("BUILD-INFO.json", info.dump(2) + "\n"),
          file_entry(exe, "#!/bin/sh\nexit 0\n", 0100755)};
}

}  // namespace lumarch::release_kit
