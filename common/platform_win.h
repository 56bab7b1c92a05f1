// Conversions that the Windows-only files share: Windows speaks UTF-16, the
// program UTF-8.
#pragma once

#include <string>

namespace tolvane {

std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const wchar_t* text, int length);

}  // namespace tolvane
