// A scriptable stand-in for the helper's Windows calls: folders and files are
// the real ones on this machine, while processes, junctions, files held open,
// and time are scripted. Its clock moves only when the code under test sleeps
// or waits, so time-outs of minutes run at once and exactly.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "helper/windows_apply.hpp"

namespace lumarch::testing {

namespace win = lumarch::update::windows;

class FakeWindows final : public win::WindowsApi {
 public:
  using Clock = std::chrono::steady_clock;
  using Seconds = std::chrono::duration<double>;

  struct FakeProcess {
    std::uint32_t id = 0;
    std::optional<Clock::time_point> exits_at;  // never, when empty
    std::uint32_t code = 0;
    std::uint32_t parent = 0;
    bool ended_by_taskkill = false;
    win::Handle job = 0;
    std::filesystem::path folder;  // its working folder, which Windows keeps from being moved
    bool ended_by_job = false;
  };
  // What a started probe does: its exit code and how long it runs (forever
  // when empty); `children` more processes it starts that never exit.
  struct ProbeRun {
    std::optional<double> runs_for;
    std::uint32_t code = 0;
    int children = 0;
  };
  struct Launch {
    std::filesystem::path executable;
    std::vector<std::string> args;
    std::filesystem::path folder;
    bool discard_output = false;
    bool dll_directory_reset_before = false;
    std::uint32_t id = 0;
    win::Handle job = 0;
  };

  Clock::time_point clock{};
  std::uint32_t own_pid = 4000;
  std::map<std::string, std::string> env{{"SystemRoot", "C:\\Windows"}};
  // Real folders reported as junctions (directory reparse points).
  std::set<std::filesystem::path> junctions;
  // OpenProcess errors by process id; a process id neither here nor running gives 87.
  std::map<std::uint32_t, std::uint32_t> open_errors;
  // Called with each probe's arguments as it starts; may write the health file.
  std::function<ProbeRun(const std::vector<std::string>& args)> probe = [](const auto&) {
    return ProbeRun{};
  };
  // A move's error before the file system is asked (0: ask it).
  std::function<std::uint32_t(const std::filesystem::path&, const std::filesystem::path&)> move_error =
      [](const auto&, const auto&) { return 0u; };

  // New files refused until this time, as while a virus scanner holds them (never, by default).
  Clock::time_point refuse_new_files_until{};
  bool refuse_new_files_forever = false;
  // Attribute queries that fail with a system message of this text, by path.
  std::map<std::filesystem::path, std::string> attribute_failures;

  std::map<std::uint32_t, FakeProcess> processes;
  std::vector<Launch> launches;
  std::vector<std::uint32_t> waits;   // the milliseconds of every wait
  std::vector<std::uint32_t> opened;  // process ids asked for
  int moves = 0;
  struct Moved {
    double at;
    std::filesystem::path from, to;
  };
  std::vector<Moved> moved;  // the moves that happened, with the fake time
  // Seconds during which `folder` did not exist, summed over the moves.
  double absent_for(const std::filesystem::path& folder) const {
    double total = 0, since = -1;
    for (const auto& m : moved) {
      if (m.from == folder) since = m.at;
      if (m.to == folder && since >= 0) {
        total += m.at - since;
        since = -1;
      }
    }
    return since >= 0 ? total + (elapsed() - since) : total;
  }

  // A process that runs for `seconds` (forever when empty).
  std::uint32_t add_process(std::optional<double> seconds, std::uint32_t parent = 0) {
    FakeProcess p;
    p.id = next_pid_ += 4;
    p.parent = parent;
    if (seconds) p.exits_at = clock + std::chrono::duration_cast<Clock::duration>(Seconds(*seconds));
    processes[p.id] = p;
    return p.id;
  }
  // A file under `path` that stays open for `seconds` from now.
  void hold(const std::filesystem::path& path, double seconds) {
    holds_.push_back({path, clock + std::chrono::duration_cast<Clock::duration>(Seconds(seconds))});
  }
  bool running(std::uint32_t pid) const {
    const auto it = processes.find(pid);
    return it != processes.end() && (!it->second.exits_at || *it->second.exits_at > clock);
  }
  double elapsed() const { return Seconds(clock - Clock::time_point{}).count(); }

  // ---- the calls

  std::optional<std::uint32_t> attributes(const std::filesystem::path& path) override {
    if (const auto it = attribute_failures.find(path); it != attribute_failures.end())
      throw std::runtime_error(it->second);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    std::uint32_t a = S_ISDIR(st.st_mode) ? win::ATTRIBUTE_DIRECTORY : 0x20;
    if (S_ISLNK(st.st_mode)) {
      a = win::ATTRIBUTE_REPARSE_POINT;
      if (std::filesystem::is_directory(path)) a |= win::ATTRIBUTE_DIRECTORY;
    }
    if (junctions.count(path.lexically_normal())) a |= win::ATTRIBUTE_REPARSE_POINT;
    return a;
  }
  std::filesystem::path full_path(const std::filesystem::path& path) override {
    std::filesystem::path p = path.lexically_normal();
    if (p.filename().empty() && p != p.root_path()) p = p.parent_path();
    return p;
  }
  std::uint32_t move(const std::filesystem::path& from, const std::filesystem::path& to) override {
    ++moves;
    if (const std::uint32_t e = move_error(from, to)) return e;
    for (const auto& [file, until] : holds_)
      if (clock < until && is_within(file, from)) return win::ERROR_SHARING_VIOLATION_;
    for (const auto& [id, p] : processes)
      if (running(id) && !p.folder.empty() && (p.folder == from || is_within(p.folder, from)))
        return win::ERROR_SHARING_VIOLATION_;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      moved.push_back({elapsed(), from, to});
      return 0;
    }
    return errno == EEXIST || errno == ENOTEMPTY ? 183u : errno == ENOENT ? 2u : errno == EACCES ? 5u : 1u;
  }
  bool create_new_file(const std::filesystem::path& path, const std::string& text) override {
    if (refuse_new_files_forever || clock < refuse_new_files_until) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  }
  bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  bool delete_file(const std::filesystem::path& path) override {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }

  std::uint32_t current_process_id() override { return own_pid; }
  win::Handle open_process(std::uint32_t pid, std::uint32_t& error) override {
    opened.push_back(pid);
    if (const auto it = open_errors.find(pid); it != open_errors.end()) {
      error = it->second;
      return 0;
    }
    if (!processes.count(pid)) {
      error = win::ERROR_INVALID_PARAMETER_;
      return 0;
    }
    error = 0;
    return handle_for(pid);
  }
  std::uint32_t wait(win::Handle handle, std::uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    const FakeProcess& p = processes.at(handles_.at(handle));
    const Clock::time_point deadline = clock + std::chrono::milliseconds(milliseconds);
    if (p.exits_at && *p.exits_at <= deadline) {
      clock = std::max(clock, *p.exits_at);
      return win::WAIT_OBJECT_0_;
    }
    clock = deadline;
    return 0x102;  // WAIT_TIMEOUT
  }
  void close(win::Handle handle) override {
    if (!handles_.erase(handle)) throw std::logic_error("closing a handle twice");
  }
  std::optional<std::uint32_t> exit_code(win::Handle handle) override {
    const FakeProcess& p = processes.at(handles_.at(handle));
    if (p.exits_at && *p.exits_at <= clock) return p.code;
    return std::nullopt;
  }
  void reset_dll_directory() override { dll_reset_ = true; }
  win::Process create_process(const std::filesystem::path& executable, const std::vector<std::string>& args,
                              const std::filesystem::path& folder, bool discard_output,
                              win::Handle job) override {
    Launch l{executable, args, folder, discard_output, dll_reset_, 0, job};
    dll_reset_ = false;
    if (executable.filename() == "taskkill.exe") {
      end_tree(static_cast<std::uint32_t>(std::stoul(args.at(1))), args);
      l.id = add_process(0.1);
    } else {
      const ProbeRun run = probe(args);
      l.id = add_process(run.runs_for);
      processes[l.id].code = run.code;
      // Children outlive their parent unless ended; they inherit its folder and job.
      for (int i = 0; i < run.children; ++i) add_process(std::nullopt, l.id);
      for (auto& [id, p] : processes)
        if (id == l.id || p.parent == l.id) {
          p.folder = folder;
          p.job = job;
        }
    }
    launches.push_back(l);
    return {handle_for(l.id), l.id};
  }
  win::Handle create_job() override {
    const win::Handle h = next_handle_ += 4;
    handles_[h] = 0;
    jobs_made++;
    return h;
  }
  void end_job(win::Handle job) override {
    if (!handles_.count(job)) throw std::logic_error("ending a closed job");
    for (auto& [id, p] : processes)
      if (p.job == job && running(id)) {
        p.exits_at = clock;
        p.code = 1;
        p.ended_by_job = true;
      }
  }
  int jobs_made = 0;

  std::optional<std::string> environment(const std::string& name) override {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  Clock::time_point now() override { return clock; }
  void sleep(std::chrono::milliseconds duration) override { clock += duration; }

  std::size_t open_handles() const { return handles_.size(); }

 private:
  static bool is_within(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const auto rel = file.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
  }
  win::Handle handle_for(std::uint32_t pid) {
    const win::Handle h = next_handle_ += 4;
    handles_[h] = pid;
    return h;
  }
  // taskkill /PID n /T /F: n and everything it started, at once.
  void end_tree(std::uint32_t pid, const std::vector<std::string>& args) {
    if (args != std::vector<std::string>{"/PID", std::to_string(pid), "/T", "/F"}) return;
    std::vector<std::uint32_t> todo{pid};
    while (!todo.empty()) {
      const std::uint32_t id = todo.back();
      todo.pop_back();
      auto it = processes.find(id);
      if (it == processes.end() || !running(id)) continue;
      it->second.exits_at = clock;
      it->second.code = 1;
      it->second.ended_by_taskkill = true;
      for (const auto& [other, p] : processes)
        if (p.parent == id) todo.push_back(other);
    }
  }

  struct Hold {
    std::filesystem::path file;
    Clock::time_point until;
  };
  std::vector<Hold> holds_;
  std::map<win::Handle, std::uint32_t> handles_;
  win::Handle next_handle_ = 0x100;
  std::uint32_t next_pid_ = 5000;
  bool dll_reset_ = false;
};

}  // namespace lumarch::testing
