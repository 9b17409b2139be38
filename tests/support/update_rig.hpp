// Real install trees, signed releases and child processes for the update tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "release_kit.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "update/update_core.hpp"
#include "update/update_files.hpp"

extern char** environ;

namespace lumarch::testing {

namespace fs = std::filesystem;
namespace kit = lumarch::release_kit;
using update::json;

// The UpdateError message that `f` throws, "" when it succeeds, "other: ..." for other failures.
template <class F>
std::string message_of(F&& f) {
  try {
    f();
    return "";
  } catch (const update::UpdateError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// A test package: the installation folder, its archive and the signed release envelope.
struct Package {
  fs::path install, zip, envelope;
};

inline const std::string& test_key() {
  static const std::string pem = kit::read_file(fs::path(LUMARCH_FIXTURES) / "release-test-key.pem");
  return pem;
}

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every regular file under `root` with its contents; links and other kinds are marked.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto st = it->symlink_status();
    const std::string rel = fs::relative(it->path(), root).string();
    if (fs::is_regular_file(st))
      out[rel] = slurp(it->path());
    else if (!fs::is_directory(st))
      out[rel] = "<not a file>";
  }
  return out;
}

inline mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A started child process; killed and reaped when dropped.
struct Child {
  pid_t pid = -1;
  Child() = default;
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
        const std::optional<fs::path>& output = std::nullopt) {
    std::vector<std::string> a = args, env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
      posix_spawn_file_actions_addopen(&fa, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    if (posix_spawnp(&pid, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& o) noexcept : pid(o.pid) { o.pid = -1; }
  Child& operator=(Child&& o) noexcept {
    kill_now();
    pid = o.pid;
    o.pid = -1;
    return *this;
  }
  // The exit status, or -signal when a signal ended it.
  int wait() {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  // Waits until the child stops itself (SIGSTOP); false when it ended instead.
  bool wait_stopped() {
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) return true;
    pid = -1;
    return false;
  }
  void kill_now() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
  ~Child() { kill_now(); }
};

inline int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Child c(args, env);
  return c.wait();
}

// A probe stand-in: a shell script that answers like the program in health-probe mode
// ($2 is the acknowledgement file, $4 the token), or misbehaves as `body` says.
inline std::string probe_answer(const std::string& version) {
  return "printf '{\"token\": \"%s\", \"version\": \"" + version + "\"}' \"$4\" > \"$2\"";
}
inline std::string probe_script(const std::string& version, const std::string& body = "") {
  return "#!/bin/sh\n" + (body.empty() ? probe_answer(version) + "\nexit 0" : body) + "\n";
}

// An installed 0.9.3-preview beside a staged 0.9.4-preview, the preferences folder
// with its settings, a job folder and the plan preparation would have written.
struct InstallRig {
  TempDir dir{"lumarch-update"};
  fs::path root, install, stage, backup, settings, job, archive;
  std::string ident;
  json manifest, plan;
  std::map<std::string, std::string> old_tree, new_tree;

  explicit InstallRig(const std::string& new_exe = probe_script("0.9.4-preview"),
                      const std::string& new_version = "0.9.4-preview") {
    root = dir.path / "opt";
    install = root / "lumarch";
    for (const auto& e : kit::build_entries("0.9.3-preview"))
      write_text(install / e.name, e.data, fs::perms(e.mode & 0777));
    write_text(install / "assets" / "notes.txt", "old assets");
    old_tree = tree_of(install);

    settings = dir.path / "config" / "duskline";
    write_text(settings / "settings.json", "{\"fps\": 30}\n");
    fs::create_directories(settings / "updates");
    fs::permissions(settings / "updates", fs::perms(0700));

    auto entries = kit::build_entries(new_version);
    entries[1].data = new_exe;
    entries.push_back(kit::dir_entry("assets/"));
    entries.push_back(kit::file_entry("assets/notes.txt", "new assets"));
    archive = settings / "updates" / (update::random_ident() + ".zip");
    kit::write_zip(archive, entries);
    manifest = kit::manifest_for(archive, {new_version, "watch", "linux-x86_64", unix_now() + 3600});

    ident = update::random_ident();
    stage = root / ("lumarch.update-" + ident);
    backup = root / ("lumarch.backup-" + ident);
    const std::string exe = update::extract_verified(archive, stage, manifest);
    new_tree = tree_of(stage);
    job = settings / "updates" / ("job-" + ident);
    fs::create_directory(job);
    plan = json{{"schema", 1},
                {"install_dir", install.string()},
                {"stage_dir", stage.string()},
                {"backup_dir", backup.string()},
                {"parent_pid", 999999},
                {"edition", "watch"},
                {"platform", "linux-x86_64"},
                {"current_version", "0.9.3-preview"},
                {"version", new_version},
                {"executable", exe},
                {"archive", archive.string()},
                {"release", kit::sign_payload(test_key(), manifest.dump())},
                {"settings_dir", settings.string()},
                {"launch_args", json::array()},
                {"health_file", (job / "health.json").string()},
                {"health_token", update::random_ident()},
                {"result_file", (settings / "update-result.json").string()}};
  }

  fs::path write_plan() const {
    const fs::path path = job / "plan.json";
    write_text(path, update::one_line_json(plan), fs::perms(0600));
    return path;
  }
  // Which whole version the installation folder holds: "old", "new", or a description of the damage.
  std::string installed() const {
    const auto tree = tree_of(install);
    if (tree == old_tree) return "old";
    if (tree == new_tree) return "new";
    return tree.empty() ? "absent" : "mixed";
  }
  std::string at(const fs::path& p) const {
    const auto tree = tree_of(p);
    if (tree.empty() && !fs::exists(p)) return "absent";
    return tree == old_tree ? "old" : tree == new_tree ? "new" : "mixed";
  }
};

}  // namespace lumarch::testing
