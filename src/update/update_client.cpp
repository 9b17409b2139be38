#include "update/update_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/json_numbers.hpp"
#include "base/package.hpp"
#include "base/utf8_text.hpp"
#include "update/build_settings.hpp"
#include "update/client_platform.hpp"
#include "update/update_files.hpp"

namespace fs = std::filesystem;

namespace lumarch::update {

namespace {

namespace msg = client_messages;

[[noreturn]] void fail(const char* message) {
  throw UpdateError(message);
}

std::mutex limits_mutex;
TransferLimits limits_now;
// Bumped by abort_transfers(); a transfer that sees it change since its start ends.
std::atomic<std::uint64_t> abort_generation{0};

void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "updates" in the preferences folder, 0700 when made here, never through a link.
fs::path updates_folder(const fs::path& settings_dir) {
  const fs::path updates = settings_dir / "updates";
  fs::create_directories(settings_dir);
  platform::make_private_folder(updates);
  if (is_link(updates)) fail(msg::FOLDER_LINKED);
  if (!fs::is_directory(fs::symlink_status(updates)))
    throw std::runtime_error(path_to_utf8(updates) + " is not a folder");
  // One that another account made first, or may write in, could have what the
  // helper is started from replaced under it.
  if (!platform::is_private_folder(updates)) fail(msg::FOLDER_NOT_PRIVATE);
  return updates;
}

// The helper's folder, recursively, with each entry's permissions and times.
void copy_tree(const fs::path& from, const fs::path& to) {
  const auto st = fs::symlink_status(from);
  if (fs::is_symlink(st)) {
    fs::copy_symlink(from, to);
  } else if (fs::is_directory(st)) {
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(from))
      copy_tree(entry.path(), to / entry.path().filename());
  } else if (fs::is_regular_file(st)) {
    fs::copy_file(from, to, fs::copy_options::none);
  } else {
    return;  // sockets, pipes and devices are no part of a helper
  }
  platform::copy_attributes(from, to);
}

}  // namespace

void set_transfer_limits(const TransferLimits& limits) {
  std::lock_guard lock(limits_mutex);
  limits_now = limits;
}

TransferLimits transfer_limits() {
  std::lock_guard lock(limits_mutex);
  return limits_now;
}

void abort_transfers() {
  ++abort_generation;
}

std::string platform_id() {
  const auto [os, machine] = platform::system_and_machine();
  if (os.empty() || (machine != "x86_64" && machine != "amd64")) fail(msg::UNSUPPORTED_COMPUTER);
  return os + "-x86_64";
}

std::string safe_url(const std::string& url) {
  // The authority is exactly the host when "https://" + host is followed at once
  // by the path's "/": no port, no user information, no other host.
  const std::string origin = std::string("https://") + UPDATE_HOST;
  if (*UPDATE_HOST == '\0' || url.compare(0, origin.size(), origin) != 0 || url.size() <= origin.size() ||
      url[origin.size()] != '/' || url.find('#') != std::string::npos)
    fail(msg::BAD_ADDRESS);
  // And libcurl, which will use it, must read it the same way.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    fail(msg::BAD_ADDRESS);
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string text = value;
    curl_free(value);
    return text;
  };
  if (part(CURLUPART_SCHEME) != "https" || part(CURLUPART_HOST) != std::string(UPDATE_HOST) ||
      part(CURLUPART_PORT) || part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_FRAGMENT))
    fail(msg::BAD_ADDRESS);
  return url;
}

void open_url(const std::string& url, const std::function<void(const HttpHead&)>& on_head,
              const std::function<bool(const char*, std::size_t)>& on_body) {
  safe_url(url);
  global_curl_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) fail(msg::UNREACHABLE);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Accept: application/json, application/zip"), curl_slist_free_all);
  const std::string agent = std::string("Lumarch/") + VERSION;

  struct State {
    CURL* curl;
    const std::function<void(const HttpHead&)>* on_head;
    const std::function<bool(const char*, std::size_t)>* on_body;
    bool head_seen = false;  // a status line arrived
    bool accepted = false;   // ... and it was 2xx and on_head ran
    bool stopped = false;    // the reader had enough
    bool cut_off = false;    // the deadline or an abort ended it
    std::exception_ptr failure;
    TransferLimits limits;
    std::chrono::steady_clock::time_point began;
    std::uint64_t generation = 0;
  } state{curl.get(),
          &on_head,
          &on_body,
          false,
          false,
          false,
          false,
          nullptr,
          transfer_limits(),
          std::chrono::steady_clock::now(),
          abort_generation.load()};

  // Runs once the response's head is complete: judge the status, then hand the head over.
  const auto accept_head = [](State& s) {
    long status = 0;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    s.head_seen = status != 0;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
      fail(msg::REDIRECTED);
    if (status < 200 || status > 299) fail(msg::NOT_READY);
    HttpHead head;
    head.status = status;
    curl_header* h = nullptr;
    if (curl_easy_header(s.curl, "Content-Length", 0, CURLH_HEADER, -1, &h) == CURLHE_OK)
      head.content_length = h->value;
    s.accepted = true;
    (*s.on_head)(head);
  };
  using Accept = decltype(accept_head);
  struct Callback {
    static std::size_t write(char* data, std::size_t, std::size_t size, void* user) {
      auto* pair = static_cast<std::pair<State*, const Accept*>*>(user);
      State& s = *pair->first;
      try {
        if (!s.accepted) (*pair->second)(s);
        if (!(*s.on_body)(data, size)) {
          s.stopped = true;
          return 0;
        }
        return size;
      } catch (...) {
        s.failure = std::current_exception();
        return 0;  // ends the transfer
      }
    }
  };
  std::pair<State*, const Accept*> user{&state, &accept_head};

  // Called at least once a second, also while nothing arrives.
  struct Progress {
    static int check(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
      State& s = *static_cast<State*>(user);
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - s.began).count();
      const bool aborted = abort_generation.load() != s.generation;
      const bool too_long = elapsed > s.limits.max_total;
      const bool too_slow =
          elapsed > s.limits.startup && static_cast<double>(received) < s.limits.min_average * elapsed;
      if (aborted || too_long || too_slow) {
        s.cut_off = true;
        return 1;  // aborts the transfer
      }
      return 0;
    }
  };

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (UPDATE_CA_FILE[0] != '\0') curl_easy_setopt(c, CURLOPT_CAINFO, UPDATE_CA_FILE);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A read that brings nothing for 30 s ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Callback::write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &user);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress::check);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (state.failure) std::rethrow_exception(state.failure);
  if (state.stopped) return;
  if (rc != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Before any response: no connection. After it: a broken transfer, reported as such.
    if (status == 0 && !state.head_seen) fail(msg::UNREACHABLE);
    if (state.cut_off) throw std::runtime_error("update transfer cut off: too slow, too long or aborted");
    throw std::runtime_error(std::string("update transfer failed: ") + curl_easy_strerror(rc));
  }
  if (!state.accepted) accept_head(state);  // an empty body never reached the write callback
}

std::optional<json> check_release(const std::string& edition, const fs::path&) {
  const std::string platform = platform_id();
  global_curl_init();
  const auto escape = [](const std::string& text) {
    char* e = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
  };
  const std::string url = std::string("https://") + UPDATE_HOST + "/api/updates?edition=" + escape(edition) +
                          "&platform=" + escape(platform) + "&current=" + escape(VERSION);
  std::string body;
  open_url(
      url, [](const HttpHead&) {},
      [&](const char* data, std::size_t size) {
        body.append(data, std::min(size, MAX_RESPONSE + 1 - body.size()));
        return body.size() <= MAX_RESPONSE;
      });
  if (body.size() > MAX_RESPONSE) fail(msg::RESPONSE_TOO_LARGE);
  return read_update_response(body, edition, platform);
}

std::optional<json> read_update_response(const std::string& body, const std::string& edition,
                                         const std::string& platform, std::optional<std::int64_t> now) {
  json response;
  try {
    response = parse_json(body);
  } catch (const json::parse_error&) {
    fail(msg::NOT_READY);
  }
  if (!response.is_object()) throw std::runtime_error("the update response is not a JSON object");
  const json manifest = verify_release(response.contains("release") ? response["release"] : json(), edition,
                                       platform, std::nullopt, now);
  if (version_tuple(manifest.at("version")) <= version_tuple(VERSION)) return std::nullopt;
  const json url_value = response.contains("download_url") ? response["download_url"] : json("");
  safe_url(url_value.is_string() ? url_value.get<std::string>() : std::string());
  return response;
}

fs::path download_release(const json& response, const std::string& edition, const fs::path& settings_dir) {
  const json manifest = verify_release(response.at("release"), edition, platform_id(), std::string(VERSION));
  const std::uint64_t size = manifest.at("size").get<std::uint64_t>();
  const fs::path updates = updates_folder(settings_dir);
  const std::string name = random_ident();
  const fs::path part = updates / (name + ".part"), archive = updates / (name + ".zip");

  std::optional<platform::NewFile> file;
  try {
    const json url = response.value("download_url", json(""));
    std::uint64_t received = 0;
    open_url(
        url.is_string() ? url.get<std::string>() : std::string(),
        [&](const HttpHead& head) {
          file.emplace(part);
          if (head.content_length && !head.content_length->empty()) {
            const std::string& text = *head.content_length;
            if (text.find_first_not_of("0123456789") != std::string::npos)
              throw std::runtime_error("Content-Length is not a number: " + text);
            // A number too large for 64 bits cannot be the manifest's size either.
            std::uint64_t length = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            if (ec != std::errc() || end != text.data() + text.size() || length != size)
              fail(msg::SIZE_MISMATCH);
          }
        },
        [&](const char* data, std::size_t length) {
          // Take at most one byte more than remains: enough to see an overlong body.
          while (length > 0) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>({length, CHUNK, size - received + 1}));
            received += n;
            if (received > size) fail(msg::DOWNLOAD_TOO_LARGE);
            file->write(data, n);
            data += n;
            length -= n;
          }
          return true;
        });
    if (!file) throw std::runtime_error("no download arrived");
    file->commit();
    file.reset();
    verify_archive(part, manifest);
    fs::rename(part, archive);
    return archive;
  } catch (...) {
    file.reset();
    platform::remove_file(part);
    platform::remove_file(archive);
    throw;
  }
}

Installation running_installation() {
  Installation i;
  i.folder = platform::executable_folder();
  i.packaged = PACKAGED;
  i.pid = platform::process_id();
  return i;
}

PreparedUpdate prepare_update(const json& response, const fs::path& archive, const std::string& edition,
                              const fs::path& settings_dir, const Installation& installation) {
  if (!installation.packaged) fail(msg::NOT_PACKAGED);
  const fs::path install = fs::canonical(installation.folder);
  if (!fs::is_regular_file(fs::symlink_status(install / "BUILD-INFO.json"))) fail(msg::UNIDENTIFIED);
  const json info = parse_json(read_text(install / "BUILD-INFO.json"));
  if (!info.is_object() || info.value("version", json()) != VERSION ||
      info.value("edition", json()) != edition)
    fail(msg::INSTALL_MISMATCH);
  const std::string platform = platform_id();
  const json manifest = verify_release(response.at("release"), edition, platform, std::string(VERSION));

  const std::string ident = random_ident();
  // Named after the installation folder, whatever letters its name has.
  const fs::path stage = fs::path(install) += ".update-" + ident;
  const fs::path backup = fs::path(install) += ".backup-" + ident;

  const fs::path updater = install / "_updater";
  if (!fs::is_directory(fs::symlink_status(updater))) fail(msg::HELPER_MISSING);
  const fs::path updates = updates_folder(settings_dir);

  std::uint64_t expanded = 0;
  {
    const Archive zip(archive);
    for (const StoredEntry& e : zip.entries()) expanded += e.size;
  }
  // Space available to this user (what statvfs calls f_bavail times the fragment size).
  const std::uintmax_t free_bytes = fs::space(install.parent_path()).available;
  if (free_bytes < SPACE_MARGIN || free_bytes - SPACE_MARGIN < expanded) fail(msg::NO_SPACE);

  // Only a stage this call made is removed on failure; a name that was somehow
  // taken already belongs to someone else.
  if (platform::exists_nofollow(stage)) throw std::runtime_error(path_to_utf8(stage) + " already exists");
  std::string executable;
  try {
    executable = extract_verified(archive, stage, manifest);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(stage, ec);
    throw;
  }

  const fs::path job = updates / ("job-" + ident);
  if (!fs::create_directory(job)) throw std::runtime_error(path_to_utf8(job) + " already exists");
  fs::permissions(job, fs::perms::owner_all);
  copy_tree(updater, job / "helper");
  const fs::path helper = job / "helper" / platform::HELPER_PROGRAM;
  if (!fs::is_regular_file(fs::symlink_status(helper))) {
    std::error_code ec;
    fs::remove_all(stage, ec);
    fail(msg::HELPER_NOT_FOUND);
  }

  const fs::path result = settings_dir / "update-result.json";
  json plan;
  plan["schema"] = 1;
  plan["install_dir"] = path_to_utf8(install);
  plan["stage_dir"] = path_to_utf8(stage);
  plan["backup_dir"] = path_to_utf8(backup);
  plan["parent_pid"] = installation.pid;
  plan["edition"] = edition;
  plan["platform"] = platform;
  plan["current_version"] = VERSION;
  plan["version"] = manifest.at("version");
  plan["executable"] = executable;
  plan["archive"] = path_to_utf8(archive);
  plan["release"] = response.at("release");
  plan["settings_dir"] = path_to_utf8(settings_dir);
  plan["launch_args"] = json::array();
  plan["health_file"] = path_to_utf8(job / "health.json");
  plan["health_token"] = random_ident();
  plan["result_file"] = path_to_utf8(result);

  if (is_link(result)) fail(msg::RESULT_LINKED);
  if (!platform::remove_file(result)) throw std::runtime_error("cannot remove " + path_to_utf8(result));
  // Nor a pending record of an earlier, interrupted one.
  const fs::path pending = settings_dir / PENDING_RECORD;
  if (!platform::remove_file(pending)) throw std::runtime_error("cannot remove " + path_to_utf8(pending));

  const fs::path plan_path = job / "plan.json";
  const std::string text = one_line_json(plan);
  platform::NewFile plan_file(plan_path);
  plan_file.write(text.data(), text.size());
  plan_file.commit();
  return {helper, plan_path};
}

std::int64_t start_helper(const PreparedUpdate& prepared) {
  // helper = updates / job / "helper" / program
  const fs::path updates = prepared.helper.parent_path().parent_path().parent_path();
  return platform::start_detached_within(updates, prepared.helper, {"--plan", path_to_utf8(prepared.plan)});
}

namespace {

// What an interrupted transaction's pending record tells the next start.
std::optional<std::string> interrupted_outcome(const fs::path& settings_dir,
                                               const std::string& running_version) {
  json pending;
  try {
    pending = parse_json(read_text(settings_dir / PENDING_RECORD));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!pending.is_object()) return std::nullopt;
  const auto text = [&](const char* name) {
    const json value = pending.value(name, json(""));
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  if (text("version") == running_version)
    return "The update to " + running_version +
           " was interrupted before its startup check. If this version misbehaves, your saved previous "
           "version is at: " +
           text("backup_dir");
  return std::string(
      "The last update was interrupted before it finished. Your previous version is in place. Try checking "
      "again.");
}

}  // namespace

std::optional<std::string> last_update_outcome(const fs::path& settings_dir,
                                               const std::string& running_version) {
  // The final result, once written, speaks for the transaction; until then its pending record does.
  if (!platform::exists_nofollow(settings_dir / "update-result.json"))
    return interrupted_outcome(settings_dir, running_version);
  json result;
  try {
    result = parse_json(read_text(settings_dir / "update-result.json"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!result.is_object()) return std::nullopt;
  if (result.value("status", json()) == "rollback_failed") {
    const json backup = result.value("backup_dir", json(""));
    return "The update stopped before recovery finished. Your saved previous version is at: " +
           (backup.is_string() ? backup.get<std::string>() : std::string());
  }
  if (result.value("ok", json()) == true) {
    if (result.value("version", json()) == running_version)
      return "Updated to " + running_version + ". Your preferences are unchanged.";
    return "You opened version " + running_version + ". Another version was installed separately.";
  }
  return std::string(
      "The last update could not be installed. Your previous version is available. Try checking again.");
}

}  // namespace lumarch::update
