// Retry-After values from a hostile server: never a crash, never a wait
// beyond the cap.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/exchange.h"
#include "update/exchange_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  unsigned seconds = 0;
  if (tolvane::parseRetryAfter(value, 1784000000, seconds) && seconds > tolvane::maxRetryAfterSeconds) std::abort();
  return 0;
}
