// The settings reader on any bytes: never crashes, gives a fault exactly when
// it gives no values, words every fault on one line, and no value it gives is
// longer than the expansion limit (run with a malloc limit, so no text held on
// the way is either).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/prefs_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvane::PrefsFault fault;
  std::optional<tolvane::Prefs> prefs =
      tolvane::parsePrefs(std::string(reinterpret_cast<const char*>(data), size), "prefs.conf", fault);
  if (prefs) {
    if (fault.kind != tolvane::PrefsFault::none) std::abort();
    for (const std::string* value : {&prefs->urlUpdate, &prefs->user, &prefs->password, &prefs->hostname})
      if (value->size() > tolvane::maxExpandedLength) std::abort();
  } else {
    std::string line = tolvane::describe(fault);
    if (fault.kind == tolvane::PrefsFault::none || line.empty() || line.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
