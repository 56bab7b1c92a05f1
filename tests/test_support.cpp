#include "tests/test_support.h"

#if defined(_WIN32)
#include <windows.h>

#include "common/platform_win.h"
#else
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace testing_support {
namespace {

std::filesystem::path& root() {
  static std::filesystem::path path;
  return path;
}

void removeRoot() {
  std::error_code ignored;
  if (!root().empty()) std::filesystem::remove_all(root(), ignored);
}

}  // namespace

std::string systemBytes(const std::string& utf8) {
#if defined(_WIN32)
  if (utf8.empty()) return utf8;
  std::wstring text = tolvane::utf8ToWide(utf8);
  int wide = static_cast<int>(text.size());
  int size = WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), wide, bytes.data(), size, nullptr, nullptr);
  return bytes;
#else
  return utf8;
#endif
}

void setVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
#endif
}

#if !defined(_WIN32)
std::optional<std::string> asUnprivileged(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(channel[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    std::string answer = work();
    _exit(write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}
#endif

std::string scratchDirectory() {
  static std::atomic<int> counter{0};
  if (root().empty()) {
    std::random_device random;
    char name[40];
    std::snprintf(name, sizeof name, "tolvane-test-%08x%08x", random(), random());
    root() = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(root());
    std::atexit(removeRoot);
  }
  std::filesystem::path dir = root() / std::to_string(counter++);
  std::filesystem::create_directories(dir);
  return dir.string();
}

}  // namespace testing_support
