// taskkill.exe for the Wine run: Wine 8's own refuses "/T" ("argument T not
// supported"), so the Wine prefix gets this one, which ends a process and
// everything it started, as "/PID n /T /F" does on Windows, the one process
// with "/PID n /F", or every process of a program with "/IM NAME /F" (the
// installer's). Built for Windows only.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

void end_tree(DWORD pid, const std::vector<PROCESSENTRY32W>& all) {
  for (const auto& p : all)
    if (p.th32ParentProcessID == pid && p.th32ProcessID != pid) end_tree(p.th32ProcessID, all);
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD pid = 0;
  std::wstring image;
  bool tree = false, force = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if ((a == L"/PID" || a == L"/pid") && i + 1 < argc) pid = std::wcstoul(argv[++i], nullptr, 10);
    if ((a == L"/IM" || a == L"/im") && i + 1 < argc) image = argv[++i];
    if (a == L"/T" || a == L"/t") tree = true;
    if (a == L"/F" || a == L"/f") force = true;
  }
  if (!image.empty() && force) {
    bool ended = false;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (_wcsicmp(entry.szExeFile, image.c_str()) != 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
        ended = TerminateProcess(h, 1) || ended;
        CloseHandle(h);
      }
    }
    CloseHandle(snapshot);
    return ended ? 0 : 128;
  }
  if (!pid || !force) return 1;  // only the forced forms: the update helper's, the installer's and the tests'
  if (!tree) {
    const HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    const bool ended = h && TerminateProcess(h, 1);
    if (h) CloseHandle(h);
    return ended ? 0 : 128;
  }

  std::vector<PROCESSENTRY32W> all;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    all.push_back(entry);
  CloseHandle(snapshot);
  end_tree(pid, all);
  return 0;
}
