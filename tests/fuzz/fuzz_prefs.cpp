// The settings reader on any bytes: never crashes, and prints exactly one
// line exactly when it fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/output.h"
#include "settings/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string printed;
  tolvane::setOutput(&printed);
  std::optional<tolvane::Prefs> prefs =
      tolvane::parsePrefs(std::string(reinterpret_cast<const char*>(data), size), "prefs.conf");
  tolvane::setOutput(nullptr);
  const std::string& text = printed;
  if (prefs) {
    if (!text.empty()) std::abort();
  } else if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) {
    std::abort();
  }
  return 0;
}
