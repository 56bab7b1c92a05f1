// The settings reader on any bytes: never crashes, prints exactly one line
// exactly when it fails, and no value it gives is longer than the expansion
// limit (run with a malloc limit, so no text held on the way is either).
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
    for (const std::string* value : {&prefs->urlUpdate, &prefs->user, &prefs->password, &prefs->hostname})
      if (value->size() > tolvane::maxExpandedLength) std::abort();
  } else if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) {
    std::abort();
  }
  return 0;
}
