// UTF-8 checks shared by the settings reader and the credentials encoder.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

// Re-encodes valid UTF-8 as ISO-8859-1, one byte per character. False when a
// character lies above U+00FF (or the text is not valid UTF-8).
bool utf8ToLatin1(std::string_view text, std::string& latin1);

}  // namespace tolvane
