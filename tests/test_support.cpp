#include "tests/test_support.h"

#if defined(_WIN32)
#include <windows.h>

#include "common/platform_win.h"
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
