// The escaped answer text on any body: one printable line that reads back
// as the body.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/update.h"
#include "update/update_internal.h"

namespace {

// Undoes the escaping strictly: the text must be b, a quote, the content and the same quote again,
// or the run aborts. The shortest text accepted is b'', which gives an empty body.
std::string unescape(const std::string& printed) {
  if (printed.size() < 3 || printed[0] != 'b') std::abort();
  char quote = printed[1];
  if ((quote != '\'' && quote != '"') || printed.back() != quote) std::abort();
  std::string body;
  for (size_t i = 2; i + 1 < printed.size(); ++i) {
    char c = printed[i];
    if (c == quote) std::abort();  // an unescaped quote inside
    if (c != '\\') {
      body += c;
      continue;
    }
    char next = printed.at(++i);
    switch (next) {
      case 't':
        body += '\t';
        break;
      case 'n':
        body += '\n';
        break;
      case 'r':
        body += '\r';
        break;
      case '\\':
      case '\'':
      case '"':
        body += next;
        break;
      case 'x':
        // For \x41, i stands on the x: the digits give 65, and i += 2 leaves it on the last digit
        // for the loop's own step to pass.
        body += static_cast<char>(std::stoi(printed.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        std::abort();
    }
  }
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string printed = tolvane::escapedAnswerText(body);
  // The range 0x20 to 0x7e shuts out line breaks too, which holds the text to one line.
  for (unsigned char c : printed)
    if (c < 0x20 || c >= 0x7f) std::abort();
  // The strings compare by length and bytes, so zero bytes in the body count.
  if (unescape(printed) != body) std::abort();
  return 0;
}
