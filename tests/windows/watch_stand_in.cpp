// A stand-in for Lumarch-Watch.exe in the Wine run of the update helper. It
// answers the health probe as "stand-in.txt" beside it says:
//   "healthy VERSION"  writes the token and VERSION, exits 0
//   "hang"             starts a copy of itself in "sleep" mode, then never exits
//   "orphan VERSION"   starts a copy of itself in "sleep" mode, then answers as "healthy" does
//   "sleep"            never exits
// and, started as "linger FILE MS", plays the running main program: writes its
// process id to FILE and exits after MS milliseconds (never when MS is 0).
// Built for Windows only.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring own_path() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return buffer;
}

std::wstring folder_of(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

[[noreturn]] void sleep_forever() {
  while (true) Sleep(1000);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring self = own_path();
  std::wstring health, token;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"--update-health-file") health = argv[i + 1];
    if (std::wstring(argv[i]) == L"--update-health-token") token = argv[i + 1];
  }
  if (argc > 1 && std::wstring(argv[1]) == L"sleep") sleep_forever();
  if (argc > 3 && std::wstring(argv[1]) == L"linger") {
    FILE* pid = _wfopen(argv[2], L"wb");
    if (!pid) return 5;
    std::fprintf(pid, "%lu", GetCurrentProcessId());
    std::fclose(pid);
    const unsigned long ms = std::wcstoul(argv[3], nullptr, 10);
    if (ms == 0) sleep_forever();
    Sleep(ms);
    return 0;
  }

  char mode[64] = "", version[64] = "";
  if (FILE* mode_file = _wfopen((folder_of(self) + L"\\stand-in.txt").c_str(), L"rb")) {
    if (std::fscanf(mode_file, "%63s %63s", mode, version) < 1) mode[0] = '\0';
    std::fclose(mode_file);
  }

  // "hang" and "orphan" start a child of their own that sleeps for ever: ending
  // the probe must end its whole tree.
  if (std::string(mode) == "hang" || std::string(mode) == "orphan") {
    std::wstring line = L"\"" + self + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      // Says the tree exists; the file lies beside the health file, outside the installation.
      if (FILE* marker = _wfopen((health + L".tree").c_str(), L"wb")) {
        std::fprintf(marker, "%lu %lu", GetCurrentProcessId(), pi.dwProcessId);
        std::fclose(marker);
      }
    }
    if (std::string(mode) == "hang") sleep_forever();
  }
  if ((std::string(mode) != "healthy" && std::string(mode) != "orphan") || health.empty()) return 3;

  std::string token_utf8(token.begin(), token.end());  // the helper's tokens are hexadecimal
  FILE* out = _wfopen(health.c_str(), L"wb");
  if (!out) return 4;
  std::fprintf(out, "{\"token\": \"%s\", \"version\": \"%s\"}", token_utf8.c_str(), version);
  std::fclose(out);
  return 0;
}
