// Small helpers shared by the tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/output.h"
#include "common/platform.h"
#include "common/test_hooks.h"

namespace testing_support {

inline bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// For a test held back by something this machine could have (an IPv6
// loopback): a developer's run skips it, while CI, where it must run, fails
// it, so that a skip never passes there. Tests that belong to another run
// (wine, the test namespace) or can never run as root skip with GTEST_SKIP.
#define TOLVANE_SKIP_UNLESS_CI(why)                                                  \
  do {                                                                               \
    if (testing_support::inCI()) FAIL() << (why) << ": CI=true, so this must run"; \
    GTEST_SKIP() << (why);                                                           \
  } while (0)

// Captures everything the program prints while it lives.
class CapturedOutput {
 public:
  CapturedOutput() { tolvane::setOutput(&text_); }
  ~CapturedOutput() { tolvane::setOutput(nullptr); }
  std::string text() const { return text_; }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(text_);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::string text_;
};

// Replaces the program's sleep with a recorder while it lives.
class RecordedPauses {
 public:
  explicit RecordedPauses(std::function<void(unsigned)> also = {}) {
    tolvane::setPauseHook([this, also](unsigned seconds) {
      pauses.push_back(seconds);
      if (also) also(seconds);
    });
  }
  ~RecordedPauses() { tolvane::setPauseHook({}); }
  std::vector<unsigned> pauses;
};

// `utf8` as the settings file holds it on this system: UTF-8 itself, or on
// Windows the same characters in the ANSI code page.
std::string systemBytes(const std::string& utf8);

// Sets an environment variable; "" removes it.
void setVariable(const char* name, const std::string& value);

// A fresh directory for one test's files, removed at process exit.
std::string scratchDirectory();

#if !defined(_WIN32)
// Runs `work` in a child process as an unprivileged user (nobody, when the
// tests run as root, who could read any file) and returns what it returned;
// nothing when the child could not become nobody or hand its answer back.
std::optional<std::string> asUnprivileged(const std::function<std::string()>& work);
#endif

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return path;
}

}  // namespace testing_support
