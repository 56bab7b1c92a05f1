// Starts schtasks.exe itself, from the system directory, with exactly the
// printed command line. No command processor stands between, so nothing in
// the executable's path (a % or a &) or in the current directory can change
// what runs.
#include <windows.h>

#include <vector>

#include "starttask/starttask.h"

namespace tolvane {
namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

}  // namespace

int runSchtasks(const std::string& commandLine) {
  wchar_t systemDirectory[MAX_PATH];
  UINT length = GetSystemDirectoryW(systemDirectory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return -1;
  std::wstring program = std::wstring(systemDirectory, length) + L"\\schtasks.exe";
  std::wstring line = widen(commandLine);
  std::vector<wchar_t> mutableLine(line.begin(), line.end());  // CreateProcessW may write into it
  mutableLine.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

}  // namespace tolvane
