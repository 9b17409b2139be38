#include "helper/update_apply.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/json_numbers.hpp"
#include "base/whole_file.hpp"
#include "update/update_files.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace lumarch::update {

namespace {

namespace msg = helper_messages;

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal) {
  stop_signal = signal;
}

void fail_if_stopped() {
  if (stop_signal) throw UpdateError(msg::INTERRUPTED);
}

StepHook& step_hook() {
  static StepHook hook;
  return hook;
}

void reached(const char* step) {
  if (step_hook()) step_hook()(step);
}

[[noreturn]] void fail(const char* message) {
  throw UpdateError(message);
}

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// lstat, with "absent" as an answer rather than a failure.
bool exists_nofollow(const fs::path& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  fail_errno("cannot inspect " + path.string());
}

bool linked_or_relative(const fs::path& path) {
  if (!path.is_absolute() || path.filename().empty() || path.lexically_normal() != path) return true;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (exists_nofollow(p, st) && S_ISLNK(st.st_mode)) return true;
    if (p == p.root_path()) break;
  }
  return false;
}

bool is_ident(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool named_after(const fs::path& path, const fs::path& install, const std::string& infix) {
  const std::string name = path.filename().string(), base = install.filename().string() + infix;
  return name.size() == base.size() + 32 && name.compare(0, base.size(), base) == 0 &&
         is_ident(name.substr(base.size()));
}

// A process that has ended but was not reaped yet still answers signal 0.
bool is_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

void rename_or_throw(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail_errno("cannot move " + from.string());
}

std::vector<std::string> probe_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["QT_QPA_PLATFORM"] = "offscreen";
  env.erase("LD_LIBRARY_PATH");
  if (auto orig = env.find("LD_LIBRARY_PATH_ORIG"); orig != env.end() && !orig->second.empty())
    env["LD_LIBRARY_PATH"] = orig->second;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// A file others read, written whole and owner-only through a fixed temporary
// name beside it (never reused: what is in its place is removed first).
void write_whole(const fs::path& target, const fs::path& temporary, const std::string& text,
                 const char* temporary_step, const char* written_step) {
  WholeFileOptions options{.temporary = temporary, .owner_only = true};
  if (temporary_step) options.temporary_written = [&] { reached(temporary_step); };
  if (const auto failure = write_file_whole(target, text, options)) {
    const std::string what = failure->written ? "cannot move " : "cannot write ";
    throw std::system_error(failure->error, std::generic_category(), what + temporary.string());
  }
  if (written_step) reached(written_step);
}

}  // namespace

void handle_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a sleep or wait returns early and the loop looks at the flag
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

bool stop_requested() {
  return stop_signal != 0;
}

void set_step_hook(StepHook hook) {
  step_hook() = std::move(hook);
}

InstallPaths checked_paths(const json& plan) {
  const json& schema = plan.at("schema");
  if (!schema.is_number_integer() || schema != 1 || plan.at("platform") != "linux-x86_64")
    fail(msg::UNSUPPORTED_PLAN);

  InstallPaths p{plan.at("install_dir").get<std::string>(), plan.at("stage_dir").get<std::string>(),
                 plan.at("backup_dir").get<std::string>()};
  for (const fs::path* path : {&p.install, &p.stage, &p.backup})
    if (linked_or_relative(*path)) fail(msg::LINKED_PATH);

  struct stat st {};
  if (p.stage.parent_path() != p.install.parent_path() || p.backup.parent_path() != p.install.parent_path() ||
      exists_nofollow(p.backup, st))
    fail(msg::RECOVERY_PATHS);

  if (!named_after(p.stage, p.install, ".update-") || !named_after(p.backup, p.install, ".backup-"))
    fail(msg::STAGING_NAME);

  if (!exists_nofollow(p.install, st) || st.st_uid != ::geteuid() ||
      ::faccessat(AT_FDCWD, p.install.parent_path().c_str(), W_OK, AT_EACCESS) != 0)
    fail(msg::WRONG_USER);

  const json info = parse_json(read_text(p.install / "BUILD-INFO.json"));
  if (!info.is_object() || info.value("product", json()) != "Lumarch" ||
      info.value("edition", json()) != plan.at("edition") ||
      info.value("version", json()) != plan.at("current_version"))
    fail(msg::INSTALL_CHANGED);
  return p;
}

void wait_parent(const json& pid_value, std::chrono::milliseconds timeout) {
  if (!pid_value.is_number_integer() ||
      (pid_value.is_number_unsigned() && pid_value.get<std::uint64_t>() > std::numeric_limits<pid_t>::max()))
    fail(msg::INVALID_PROCESS);
  const long long value = pid_value.get<long long>();
  if (value <= 1 || value > std::numeric_limits<pid_t>::max() || value == ::getpid())
    fail(msg::INVALID_PROCESS);
  const auto pid = static_cast<pid_t>(value);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool first = true;
  while (true) {
    if (::kill(pid, 0) != 0) {
      if (errno == ESRCH) return;
      if (errno == EPERM) fail(msg::CANNOT_WAIT);
      fail_errno("cannot probe the application");
    }
    if (is_zombie(pid)) return;
    fail_if_stopped();
    if (std::chrono::steady_clock::now() >= deadline) fail(msg::DID_NOT_CLOSE);
    if (first) reached("waiting");
    first = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void health_probe(const fs::path& install, const json& plan, std::chrono::milliseconds timeout) {
  const fs::path health = plan.at("health_file").get<std::string>();
  const std::string token = plan.at("health_token").get<std::string>();
  fs::remove(health);

  const std::string program = (install / plan.at("executable").get<std::string>()).string();
  const std::string health_text = health.string();
  std::vector<std::string> args = {program, "--update-health-file", health_text, "--update-health-token",
                                   token};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = probe_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, install.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a probe that hangs is ended with whatever it started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) fail(msg::PROBE_FAILED);
  reached("probing");

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) fail_errno("cannot wait for the probe");
    if (stop_signal || std::chrono::steady_clock::now() >= deadline) {
      // Hung, or the helper is asked to stop before the new version has answered.
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      fail(stop_signal ? msg::INTERRUPTED : msg::PROBE_FAILED);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  json ack = json::object();
  struct stat st {};
  if (exists_nofollow(health, st)) {
    if (!S_ISREG(st.st_mode)) fail(msg::PROBE_FAILED);  // a pipe or a link is no acknowledgement
    ack = parse_json(read_text(health));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ack.is_object() ||
      ack.value("token", json()) != token || ack.value("version", json()) != plan.at("version"))
    fail(msg::PROBE_FAILED);
}

bool exchange_folders(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return false;
  fail_errno("cannot exchange " + a.string() + " and " + b.string());
}

json apply_plan(const json& plan, const WaitStep& wait, const ProbeStep& probe,
                const ExchangeStep& exchange) {
  checked_paths(plan);
  reached("paths_checked");
  validate_staged_plan(plan);
  reached("stage_checked");
  wait(plan.at("parent_pid"));
  reached("parent_exited");
  const InstallPaths p = checked_paths(plan);
  validate_staged_plan(plan);
  reached("rechecked");

  const fs::path &I = p.install, &S = p.stage, &B = p.backup;
  // The new installation folder keeps the old one's permissions, not the stage's 0700.
  struct stat installed {};
  if (::stat(I.c_str(), &installed) != 0) fail_errno("cannot inspect " + I.string());
  {
    const int stage = ::open(S.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool set = stage >= 0 && ::fchmod(stage, installed.st_mode & 07777) == 0;
    const int error = errno;
    if (stage >= 0) ::close(stage);
    if (!set) throw std::system_error(error, std::generic_category(), "cannot set " + S.string());
  }
  fail_if_stopped();
  write_pending_record(plan.at("result_file").get<std::string>(), pending_record(plan, p));
  fail_if_stopped();
  // Where the folders are: an exchange leaves I whole at every instant; the
  // two plain renames (the fallback) pass through a moment without I.
  bool exchanged = false;  // I holds the new version, S the old one
  bool new_in_place = false, old_moved = false;
  try {
    if (exchange(I, S)) {
      exchanged = new_in_place = true;
      reached("exchanged");
      rename_or_throw(S, B);
      old_moved = true;
      reached("backed_up");
    } else {
      rename_or_throw(I, B);
      old_moved = true;
      reached("moved_to_backup");
      rename_or_throw(S, I);
      new_in_place = true;
      reached("moved_into_place");
    }
    fail_if_stopped();
    probe(I, plan);
  } catch (...) {
    const std::exception_ptr original = std::current_exception();
    struct stat st {};
    try {
      if (exchanged && old_moved) {
        // I new, B old: put the old one back in one step, then the new one back to S.
        if (exchange(I, B)) {
          reached("undo_exchanged");
          rename_or_throw(B, S);
        } else {
          rename_or_throw(I, S);
          reached("undo_moved_new");
          rename_or_throw(B, I);
        }
      } else if (exchanged) {
        // I new, S old: the same exchange again restores both.
        if (!exchange(I, S)) {
          rename_or_throw(I, B);
          rename_or_throw(S, I);
          rename_or_throw(B, S);
        }
      } else {
        if (new_in_place && exists_nofollow(I, st)) rename_or_throw(I, S);
        reached("undo_moved_new");
        if (old_moved && exists_nofollow(B, st)) rename_or_throw(B, I);
      }
      reached("undone");
    } catch (...) {
      throw RecoveryError(B.string());
    }
    std::rethrow_exception(original);
  }
  reached("probed");
  return success_result(plan.at("version").get<std::string>(), B);
}

json success_result(const std::string& version, const fs::path& backup) {
  return {{"ok", true}, {"version", version}, {"backup_dir", backup.string()}, {"message", msg::INSTALLED}};
}

json rollback_failed_result(const std::string& backup) {
  return {{"ok", false},
          {"status", "rollback_failed"},
          {"backup_dir", backup},
          {"message", msg::RECOVERY_STOPPED}};
}

json failure_result() {
  return {{"ok", false}, {"message", msg::NOT_INSTALLED}};
}

void write_result(const fs::path& result_file, const json& result) {
  write_whole(result_file, fs::path(result_file).replace_extension(".tmp"), one_line_json(result),
              "result_temporary_written", "result_written");
}

fs::path pending_record_path(const fs::path& result_file) {
  return result_file.parent_path() / "update-pending.json";
}

json pending_record(const json& plan, const InstallPaths& paths) {
  return {{"status", "pending"},
          {"version", plan.at("version")},
          {"previous_version", plan.at("current_version")},
          {"install_dir", paths.install.string()},
          {"stage_dir", paths.stage.string()},
          {"backup_dir", paths.backup.string()}};
}

void write_pending_record(const fs::path& result_file, const json& record) {
  const fs::path pending = pending_record_path(result_file);
  write_whole(pending, fs::path(pending).replace_extension(".tmp"), one_line_json(record), nullptr,
              "pending_written");
}

void remove_pending_record(const fs::path& result_file) {
  const fs::path pending = pending_record_path(result_file);
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT) fail_errno("cannot remove " + pending.string());
  reached("pending_removed");
}

int helper_main(int argc, char** argv) {
  const auto usage = [] {
    std::fputs("usage: Lumarch-Update --plan PLAN.json\n", stderr);
    return 2;
  };
  // Exactly "--plan PATH" or "--plan=PATH": no abbreviations, nothing else.
  std::optional<std::string> plan_path;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--plan")
    plan_path = args[1];
  else if (args.size() == 1 && args[0].rfind("--plan=", 0) == 0)
    plan_path = args[0].substr(7);
  if (!plan_path) return usage();

  handle_stop_signals();
  json plan;
  try {
    plan = parse_json(read_text(*plan_path));
  } catch (const std::exception&) {
    return 1;  // no result path to write to
  }
  // Without a result file nothing may move: nobody would learn what happened.
  if (!plan.is_object() || !plan.contains("result_file") || !plan["result_file"].is_string() ||
      plan["result_file"].get<std::string>().empty())
    return 1;

  json result;
  try {
    result = apply_plan(plan);
  } catch (const RecoveryError& e) {
    result = rollback_failed_result(e.what());
  } catch (const std::exception&) {
    result = failure_result();
  }
  const fs::path result_file = plan.at("result_file").get<std::string>();
  try {
    write_result(result_file, result);
  } catch (const std::exception&) {
    return 1;  // the pending record stays and speaks for the transaction
  }
  try {
    remove_pending_record(result_file);
  } catch (const std::exception&) {
    // The final result is in place and is read first.
  }
  return result.at("ok") == true ? 0 : 1;
}

}  // namespace lumarch::update
