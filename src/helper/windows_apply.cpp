#include "helper/windows_apply.hpp"

#include <utf8proc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "base/json_numbers.hpp"
#include "base/utf8_text.hpp"
#include "update/update_files.hpp"

namespace lumarch::update::windows {

namespace {

namespace msg = messages;

StepHook& step_hook() {
  static StepHook hook;
  return hook;
}

void reached(const char* step) {
  if (step_hook()) step_hook()(step);
}

[[noreturn]] void fail(const std::string& message) {
  throw UpdateError(message);
}

// Paths travel as UTF-8 text in plans and results on every platform.
fs::path from_utf8(const std::string& text) {
  return path_from_utf8(text);
}

std::string to_utf8(const fs::path& path) {
  return path_to_utf8(path);
}

// Windows compares names without regard to case; full case folding matches it
// beyond ASCII too.
std::string folded(const fs::path& path) {
  const std::string text = to_utf8(path.lexically_normal());
  utf8proc_uint8_t* out = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &out,
                              static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
  if (n < 0) return text;
  std::string result(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return result;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return folded(a) == folded(b);
}

// `path` is `tree` itself or lies somewhere below it.
bool inside(const fs::path& path, const fs::path& tree) {
  for (fs::path p = path;; p = p.parent_path()) {
    if (same_path(p, tree)) return true;
    if (p == p.parent_path() || p.parent_path().empty()) return false;
  }
}

// A control file as read_text reads it (regular, small, never blocking), or nothing.
std::optional<std::string> read_file(const fs::path& path) {
  try {
    return read_text(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

json read_json(const fs::path& path) {
  const auto text = read_file(path);
  if (!text) return json();
  try {
    return json::parse(tame_json_numbers(*text));
  } catch (const std::exception&) {
    return json();
  }
}

bool is_ident(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool named_after(const fs::path& path, const fs::path& install, const std::string& infix) {
  const std::string name = to_utf8(path.filename()), base = to_utf8(install.filename()) + infix;
  return name.size() == base.size() + 32 && name.compare(0, base.size(), base) == 0 &&
         is_ident(name.substr(base.size()));
}

bool is_directory(const std::optional<std::uint32_t>& attributes) {
  return attributes && (*attributes & ATTRIBUTE_DIRECTORY) && !(*attributes & ATTRIBUTE_REPARSE_POINT);
}

bool is_plain_file(const std::optional<std::uint32_t>& attributes) {
  return attributes && !(*attributes & (ATTRIBUTE_DIRECTORY | ATTRIBUTE_REPARSE_POINT));
}

std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Every file and folder below `folder` passes `canonical`; a reparse point is
// refused before anything would descend into it.
void check_tree(const fs::path& folder, WindowsApi& api) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  for (const fs::path& entry : entries) {
    canonical(entry, api);
    if (is_directory(api.attributes(entry))) check_tree(entry, api);
  }
}

// BUILD-INFO.json of a tree must name this product, edition and platform.
json build_info(const fs::path& tree, const json& plan) {
  const json info = read_json(tree / "BUILD-INFO.json");
  if (!info.is_object() || info.value("product", json()) != "Lumarch" ||
      info.value("edition", json()) != plan.at("edition") || info.value("platform", json()) != "win32")
    fail(msg::BUILD_MISMATCH);
  return info;
}

// System messages arrive in the ANSI code page as often as not: every text of a
// result is made valid UTF-8 (each byte that does not fit becomes U+FFFD), so
// writing the result can never fail on its text.
std::string valid_utf8(const std::string& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    utf8proc_int32_t code = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &code);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

// What the next start reads while no result exists yet.
json pending_record(const json& plan, const Trees& t) {
  return {{"status", "pending"},
          {"version", plan.at("version")},
          {"previous_version", plan.at("current_version")},
          {"install_dir", valid_utf8(to_utf8(t.install))},
          {"stage_dir", valid_utf8(to_utf8(t.stage))},
          {"backup_dir", valid_utf8(to_utf8(t.backup))}};
}

json installed_result(const std::string& version, const fs::path& backup) {
  return {{"ok", true}, {"status", "updated"}, {"version", version}, {"backup_dir", to_utf8(backup)}};
}

json failed_result(const char* status, const std::string& error, const json& rollback_error,
                   const fs::path& backup) {
  return {{"ok", false},
          {"status", status},
          {"error", valid_utf8(error)},
          {"rollback_error",
           rollback_error.is_string() ? json(valid_utf8(rollback_error.get<std::string>())) : rollback_error},
          {"backup_dir", valid_utf8(to_utf8(backup))}};
}

std::string indented(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Ends a probe that still runs, with everything it started.
void end_process_tree(const Process& child, WindowsApi& api) {
  const auto root = api.environment("SystemRoot");
  if (!root || root->empty()) fail("Cannot end the new version: SystemRoot is not set");
  const fs::path taskkill = from_utf8(*root) / "System32" / "taskkill.exe";
  const Process killer = api.create_process(taskkill, {"/PID", std::to_string(child.id), "/T", "/F"},
                                            taskkill.parent_path(), true);
  api.wait(killer.handle, TASKKILL_PATIENCE_MS);  // its exit status does not matter
  api.close(killer.handle);
  api.wait(child.handle, CHILD_END_PATIENCE_MS);
}

// The probe's verdict once it has exited.
bool probe_passed(std::uint32_t status, const fs::path& health, const json& plan, WindowsApi& api) {
  if (status != 0 || !is_plain_file(api.attributes(health))) return false;
  const json ack = read_json(health);
  return ack.is_object() && ack.value("token", json()) == plan.at("health_token") &&
         ack.value("version", json()) == plan.at("version");
}

}  // namespace

fs::path canonical(const fs::path& path, WindowsApi& api) {
  if (!absolute_path(path)) fail(msg::NOT_ABSOLUTE);
  // The names Windows will use: "." and ".." are resolved by name before any
  // folder is reached, so the checked chain is the one that is walked.
  const fs::path full = api.full_path(path);
  for (fs::path p = full;; p = p.parent_path()) {
    const auto attributes = api.attributes(p);
    if (attributes && (*attributes & ATTRIBUTE_REPARSE_POINT)) fail(msg::LINKED);
    if (p == p.root_path() || p == p.parent_path() || p.parent_path().empty() || network_share_root(p)) break;
  }
  return full;
}

Trees validate(const json& plan, WindowsApi& api) {
  validate_staged_plan(plan);
  const json& schema = plan.at("schema");
  if (!schema.is_number_integer() || schema != 1) fail(msg::UNSUPPORTED_PLAN);

  Trees t;
  t.install = canonical(from_utf8(plan.at("install_dir").get<std::string>()), api);
  t.stage = canonical(from_utf8(plan.at("stage_dir").get<std::string>()), api);
  t.backup = canonical(from_utf8(plan.at("backup_dir").get<std::string>()), api);
  const fs::path &I = t.install, &S = t.stage, &B = t.backup;

  if (same_path(I, S) || same_path(I, B) || same_path(S, B)) fail(msg::NOT_DISTINCT);
  if (!same_path(S.parent_path(), I.parent_path()) || !same_path(B.parent_path(), I.parent_path()))
    fail(msg::NOT_SIBLINGS);
  if (!named_after(S, I, ".update-") || !named_after(B, I, ".backup-")) fail(msg::BAD_NAMES);
  if (!is_directory(api.attributes(I)) || !is_directory(api.attributes(S)) || api.attributes(B))
    fail(msg::MISSING_TREES);

  const json& edition = plan.at("edition");
  const json& executable = plan.at("executable");
  const bool matches = (edition == "watch" && executable == "Lumarch-Watch.exe") ||
                       (edition == "playable" && executable == "Lumarch-Skyreach.exe");
  if (!matches) fail(msg::WRONG_EXECUTABLE);

  const json old_info = build_info(I, plan);
  const json new_info = build_info(S, plan);
  if (old_info.value("version", json()) != plan.at("current_version")) fail(msg::INSTALLED_CHANGED);
  if (new_info.value("version", json()) != plan.at("version")) fail(msg::VERSION_MISMATCH);

  check_tree(S, api);

  if (!is_plain_file(api.attributes(I / from_utf8(executable.get<std::string>()))))
    fail(msg::EXECUTABLE_MISSING);

  std::vector<fs::path> control;
  for (const char* member : {"health_file", "result_file"}) {
    const json& value = plan.at(member);
    fs::path file;
    try {
      file = canonical(from_utf8(value.get<std::string>()), api);
    } catch (const UpdateError&) {
      fail(msg::CONTROL_INSIDE);
    }
    if (inside(file, I) || inside(file, S) || inside(file, B)) fail(msg::CONTROL_INSIDE);
    control.push_back(file);
  }
  for (const fs::path& file : control)
    if (!is_directory(api.attributes(file.parent_path())) || api.attributes(file)) fail(msg::CONTROL_STATE);

  const json& token = plan.at("health_token");
  if (!token.is_string() || code_points(token.get<std::string>()) < 32) fail(msg::BAD_TOKEN);

  const json launch_args = plan.value("launch_args", json::array());
  if (!launch_args.is_array()) fail(msg::BAD_LAUNCH_ARGS);
  for (const json& a : launch_args)
    if (!a.is_string()) fail(msg::BAD_LAUNCH_ARGS);
  return t;
}

double capped_timeout(const json& plan, const char* member, double fallback, double cap) {
  const auto it = plan.find(member);
  double value = fallback;
  if (it != plan.end() && it->is_number()) {
    const double given = it->get<double>();
    if (std::isfinite(given) && given > 0) value = given;
  }
  return std::min(value, cap);
}

void wait_for_parent(const json& pid_value, double timeout_seconds, WindowsApi& api) {
  if (!pid_value.is_number_integer()) fail(msg::BAD_PARENT);
  if (pid_value.is_number_unsigned()
          ? pid_value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
          : pid_value.get<std::int64_t>() <= 0 ||
                pid_value.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
    fail(msg::BAD_PARENT);
  const auto pid = static_cast<std::uint32_t>(pid_value.get<std::uint64_t>());
  if (pid == 0 || pid == api.current_process_id()) fail(msg::BAD_PARENT);

  std::uint32_t error = 0;
  const Handle handle = api.open_process(pid, error);
  if (!handle) {
    if (error == ERROR_INVALID_PARAMETER_) return;  // it has already exited
    fail(std::string(msg::CANNOT_WAIT) + " (error " + std::to_string(error) + ")");
  }
  const auto milliseconds = static_cast<std::uint32_t>(timeout_seconds * 1000);
  const std::uint32_t outcome = api.wait(handle, milliseconds);
  api.close(handle);
  if (outcome != WAIT_OBJECT_0_) fail(msg::DID_NOT_EXIT);
}

void move_directory(const fs::path& source, const fs::path& target, WindowsApi& api) {
  const auto start = api.now();
  while (true) {
    const std::uint32_t error = api.move(source, target);
    if (error == 0) return;
    // Refusals while a file is still open somewhere pass; anything else is final.
    const bool busy =
        error == ERROR_ACCESS_DENIED_ || error == ERROR_SHARING_VIOLATION_ || error == ERROR_LOCK_VIOLATION_;
    if (!busy || api.now() - start >= MOVE_PATIENCE)
      fail("Cannot move " + to_utf8(source) + " to " + to_utf8(target) + " (error " + std::to_string(error) +
           ")");
    api.sleep(MOVE_RETRY);
  }
}

Process launch(const fs::path& executable, const std::vector<std::string>& args, WindowsApi& api,
               Handle job) {
  // Our packaged programs have no launcher script, so the child inherits the
  // helper's environment as it is. The helper's private DLL folder must not
  // reach the new version, though.
  api.reset_dll_directory();
  return api.create_process(executable, args, executable.parent_path(), false, job);
}

void write_result(const fs::path& result_path, const json& result, WindowsApi& api) {
  const fs::path temporary = fs::path(result_path) += ".tmp";
  // A fresh, exclusive temporary file: never one that someone else prepared.
  if (!api.delete_file(temporary)) fail("Cannot replace " + to_utf8(temporary));
  if (!api.create_new_file(temporary, indented(result))) fail("Cannot write " + to_utf8(temporary));
  if (!api.replace_file(temporary, result_path)) {
    api.delete_file(temporary);
    fail("Cannot write " + to_utf8(result_path));
  }
}

// The result, retried as a folder move is while something (a virus scanner, an
// indexer) holds the temporary file; false when it still could not be written.
bool write_result_patiently(const fs::path& result_path, const json& result, WindowsApi& api) {
  const auto start = api.now();
  while (true) {
    try {
      write_result(result_path, result, api);
      return true;
    } catch (const std::exception&) {
      if (api.now() - start >= MOVE_PATIENCE) return false;
    }
    api.sleep(MOVE_RETRY);
  }
}

int apply(const json& plan, WindowsApi& api) {
  Trees t = validate(plan, api);
  const fs::path result_path = canonical(from_utf8(plan.at("result_file").get<std::string>()), api);
  const fs::path health = canonical(from_utf8(plan.at("health_file").get<std::string>()), api);
  const fs::path pending = result_path.parent_path() / "update-pending.json";
  const std::string token = plan.at("health_token").get<std::string>();
  const double exit_timeout = capped_timeout(plan, "exit_timeout", EXIT_TIMEOUT, EXIT_TIMEOUT_CAP);
  const double health_timeout = capped_timeout(plan, "health_timeout", HEALTH_TIMEOUT, HEALTH_TIMEOUT_CAP);

  bool old_moved = false, new_in_place = false, installed = false;
  std::optional<Process> child;
  // The probe and whatever it starts run in one job, ended as soon as the probe
  // is judged: a process left behind would hold files of the new installation
  // open, and an undo could then not move it away.
  Handle job = 0;
  const auto end_job = [&] {
    if (!job) return;
    api.end_job(job);
    api.close(job);
    job = 0;
  };
  std::string error;
  try {
    reached("waiting");
    wait_for_parent(plan.at("parent_pid"), exit_timeout, api);
    reached("parent_exited");
    t = validate(plan, api);
    reached("rechecked");
    // The pending record, before anything moves: a helper ended from outside
    // (Task Manager, a shutdown) still leaves the next start something to say.
    write_result(pending, pending_record(plan, t), api);
    reached("pending_written");
    // A trial rename of the stage first: while a file in it is held open (a
    // scanner looking at the fresh files), the wait happens here, with the
    // installation still in place, not between the two moves below.
    const fs::path trial = fs::path(t.stage) += ".trial";
    move_directory(t.stage, trial, api);
    move_directory(trial, t.stage, api);
    reached("stage_tried");
    move_directory(t.install, t.backup, api);
    old_moved = true;
    reached("backed_up");  // no installation folder until the next move
    move_directory(t.stage, t.install, api);
    new_in_place = true;
    reached("new_in_place");
    job = api.create_job();
    child = launch(t.install / from_utf8(plan.at("executable").get<std::string>()),
                   {"--update-health-file", to_utf8(health), "--update-health-token", token}, api, job);
    reached("probing");
    const auto started = api.now();
    const auto limit = std::chrono::duration<double>(health_timeout);
    while (api.now() - started < limit) {
      if (const auto status = api.exit_code(child->handle)) {
        end_job();
        if (!probe_passed(*status, health, plan, api)) fail(msg::HEALTH_FAILED);
        installed = true;
        reached("probed");
        break;
      }
      api.sleep(PROBE_POLL);
    }
    if (!installed) fail(msg::NOT_CONFIRMED);
  } catch (const std::exception& e) {
    error = e.what();
  }

  if (installed) {
    api.close(child->handle);
    // Installed all the same when the result cannot be written: no "not applied" may claim otherwise.
    if (!write_result_patiently(result_path,
                                installed_result(plan.at("version").get<std::string>(), t.backup), api))
      return 2;
    reached("result_written");
    api.delete_file(pending);
    return 0;
  }

  std::optional<std::string> rollback_error;
  try {
    if (child && !api.exit_code(child->handle)) end_process_tree(*child, api);
    end_job();
    reached("undoing");
    if (new_in_place) {
      move_directory(t.install, t.stage, api);
      reached("new_moved_out");  // no installation folder until the next move
    }
    if (old_moved) {
      move_directory(t.backup, t.install, api);
      reached("undone");
    }
  } catch (const std::exception& e) {
    rollback_error = e.what();
  }
  if (child) api.close(child->handle);

  const char* status = rollback_error ? "rollback_failed" : old_moved ? "rolled_back" : "not_applied";
  const json result =
      failed_result(status, error, rollback_error ? json(*rollback_error) : json(nullptr), t.backup);
  if (!old_moved) {
    // Nothing moved: "not applied" is the truth, and the entry's minimal result may stand in.
    write_result(result_path, result, api);
    api.delete_file(pending);
    return 1;
  }
  // Once anything has moved, a result that cannot be written must not become a
  // minimal "not applied": end with 2 and no result rather than a false one.
  if (!write_result_patiently(result_path, result, api)) return 2;
  reached("result_written");
  api.delete_file(pending);
  return rollback_error ? 2 : 1;
}

namespace {

// The minimal result of a transaction that could not start: only where it is
// certain not to replace anything or to land inside an installation tree.
void write_minimal_result(const json& plan, const std::string& error, WindowsApi& api) {
  try {
    const fs::path result = canonical(from_utf8(plan.at("result_file").get<std::string>()), api);
    if (!is_directory(api.attributes(result.parent_path())) || api.attributes(result)) return;
    for (const char* member : {"install_dir", "stage_dir", "backup_dir"}) {
      const fs::path tree = canonical(from_utf8(plan.at(member).get<std::string>()), api);
      if (inside(result, tree)) return;
    }
    const json minimal = {{"ok", false}, {"status", "not_applied"}, {"error", valid_utf8(error)}};
    api.create_new_file(result, one_line_json(minimal) + "\n");
  } catch (const std::exception&) {
    // Without a safe place for it there is no result.
  }
}

}  // namespace

namespace {

// `--plan PATH` (or `--plan=PATH`) and nothing else.
std::optional<std::string> plan_argument(const std::vector<std::string>& args) {
  std::optional<std::string> plan_path;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (plan_path) return std::nullopt;
    if (args[i] == "--plan" && i + 1 < args.size())
      plan_path = args[++i];
    else if (args[i].starts_with("--plan="))
      plan_path = args[i].substr(7);
    else
      return std::nullopt;
  }
  return plan_path;
}

int usage() {
  std::fputs("usage: Lumarch-Update --plan PLAN.json\n", stderr);
  return 2;
}

}  // namespace

void set_step_hook(StepHook hook) {
  step_hook() = std::move(hook);
}

int windows_entry(const std::vector<std::string>& args, WindowsApi& api) {
  const std::optional<std::string> plan_path = plan_argument(args);
  if (!plan_path) return usage();

  json plan;
  try {
    const auto text = read_file(from_utf8(*plan_path));
    if (!text) return 1;
    plan = json::parse(tame_json_numbers(*text));
  } catch (const std::exception&) {
    return 1;  // no result path to write to
  }
  try {
    return windows::apply(plan, api);
  } catch (const std::exception& e) {
    write_minimal_result(plan, e.what(), api);
    return 1;
  }
}

int windows_main(const std::vector<std::string>& args) {
  if (!plan_argument(args)) return usage();
  WindowsApi* const api = system_api();
  if (!api) {
    std::fprintf(stderr, "%s\n", messages::NOT_WINDOWS);
    return 1;
  }
  return windows_entry(args, *api);
}

std::string quote_argument(const std::string& arg) {
  return quote_windows_argument(arg);
}

}  // namespace lumarch::update::windows
