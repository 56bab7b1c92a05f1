// The exchange engine's parts, for its tests and fuzz target.
#pragma once

#include <string>

namespace tolvane {

// The longest Retry-After wait obeyed; a server that asks for more gets this.
constexpr unsigned maxRetryAfterSeconds = 3600;

// Reads a Retry-After value: a whole number of seconds or an HTTP date in one
// of the three forms HTTP defines (IMF-fixdate, RFC 850, asctime), in GMT.
// False when it is anything else. `seconds` is how long to wait from `now`,
// capped at maxRetryAfterSeconds; 0 for a date already past.
bool parseRetryAfter(const std::string& value, long long now, unsigned& seconds);

}  // namespace tolvane
