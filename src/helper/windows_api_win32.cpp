// The helper's Windows calls over kernel32 and the process-creation API.
// Built only for Windows; windows_api_none.cpp stands in elsewhere.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "base/utf8_text.hpp"
#include "helper/windows_apply.hpp"

namespace lumarch::update::windows {

namespace {

class SystemApi final : public WindowsApi {
 public:
  std::optional<std::uint32_t> attributes(const fs::path& path) override {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) return a;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw UpdateError("Cannot inspect " + path_to_utf8(path) + " (error " + std::to_string(error) + ")");
  }

  fs::path full_path(const fs::path& path) override {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) throw UpdateError("Cannot resolve " + path_to_utf8(path));
    std::wstring out(n, L'\0');
    const DWORD used = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    out.resize(used);
    return fs::path(out);
  }

  std::uint32_t move(const fs::path& from, const fs::path& to) override {
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return 0;
    return GetLastError();
  }

  bool create_new_file(const fs::path& path, const std::string& text) override {
    // CREATE_NEW fails on anything already there, a link included, so nothing is followed.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok) DeleteFileW(path.c_str());
    return ok;
  }

  bool replace_file(const fs::path& from, const fs::path& to) override {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }

  bool delete_file(const fs::path& path) override {
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }

  std::uint32_t current_process_id() override { return GetCurrentProcessId(); }

  Handle open_process(std::uint32_t pid, std::uint32_t& error) override {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    error = h ? 0 : GetLastError();
    return reinterpret_cast<Handle>(h);
  }

  std::uint32_t wait(Handle handle, std::uint32_t milliseconds) override {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), milliseconds);
  }

  void close(Handle handle) override { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

  std::optional<std::uint32_t> exit_code(Handle handle) override {
    // Asked of the handle's state rather than STILL_ACTIVE, which is also a valid exit code.
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(handle), &code)) return std::nullopt;
    return code;
  }

  void reset_dll_directory() override { SetDllDirectoryW(nullptr); }

  Process create_process(const fs::path& executable, const std::vector<std::string>& args,
                         const fs::path& folder, bool discard_output, Handle job) override {
    std::string line = quote_argument(path_to_utf8(executable));
    for (const std::string& a : args) line += " " + quote_argument(a);
    std::wstring command = wide_from_utf8(line);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE null_device = INVALID_HANDLE_VALUE;
    HANDLE streams[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                         GetStdHandle(STD_ERROR_HANDLE)};
    if (discard_output) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                OPEN_EXISTING, 0, nullptr);
      for (HANDLE& s : streams) s = null_device;
    } else {
      // The helper's own streams (the null device it was started with) pass on as they are.
      for (HANDLE s : streams)
        if (s && s != INVALID_HANDLE_VALUE) SetHandleInformation(s, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    si.hStdInput = streams[0];
    si.hStdOutput = streams[1];
    si.hStdError = streams[2];

    PROCESS_INFORMATION pi{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (job ? CREATE_SUSPENDED : 0);
    const BOOL created = CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, folder.c_str(), &si, &pi);
    const DWORD error = GetLastError();
    if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
    if (!created)
      throw UpdateError("Cannot start " + path_to_utf8(executable) + " (error " + std::to_string(error) +
                        ")");
    if (job) {
      // In the job before its first instruction, so nothing it starts escapes it.
      // Where jobs cannot nest (older systems) it runs outside; taskkill still ends it.
      AssignProcessToJobObject(reinterpret_cast<HANDLE>(job), pi.hProcess);
      ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    return {reinterpret_cast<Handle>(pi.hProcess), pi.dwProcessId};
  }

  Handle create_job() override {
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return 0;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return reinterpret_cast<Handle>(job);
  }

  void end_job(Handle job) override { TerminateJobObject(reinterpret_cast<HANDLE>(job), 1); }

  std::optional<std::string> environment(const std::string& name) override {
    return environment_utf8(name.c_str());
  }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

  void sleep(std::chrono::milliseconds duration) override { Sleep(static_cast<DWORD>(duration.count())); }
};

}  // namespace

WindowsApi* system_api() {
  static SystemApi api;
  return &api;
}

// The process's own command line as UTF-8 arguments: the ANSI argv of main
// would lose names outside the code page.
std::vector<std::string> command_line_arguments() {
  return program_arguments(0, nullptr);
}

}  // namespace lumarch::update::windows
