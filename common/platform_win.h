// Conversions that the Windows-only files share: Windows speaks UTF-16, the
// program UTF-8.
#pragma once

#include <string>

namespace tolvane {

std::wstring utf8ToWide(const std::string& text);
std::string wideToUtf8(const wchar_t* text, int length);

// The system's words for an error code (a Win32 error or an HRESULT), without
// the closing full stop; "" when the system has none.
std::string systemMessage(unsigned long code);

}  // namespace tolvane
