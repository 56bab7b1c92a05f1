// Text helpers shared by the settings reader, the exchange and the
// credentials encoder.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// `text` with A-Z folded to a-z and every other byte as it is: keys, schemes
// and host names compare this way whatever the locale.
std::string asciiLower(std::string_view text);

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// Re-encodes valid UTF-8 as ISO-8859-1, one byte per character. False when a
// character lies above U+00FF (or the text is not valid UTF-8).
bool utf8ToLatin1(std::string_view text, std::string& latin1);

}  // namespace tolvane
