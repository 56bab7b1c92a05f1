#include "common/text.h"

#include <cstdint>

namespace tolvane {
namespace {

// Decodes one character at `pos`; on success advances `pos` and returns the
// code point, otherwise returns -1 and leaves `pos` alone.
long decodeOne(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length;
  long cp;
  long minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  if (pos + length > text.size()) return -1;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  pos += length;
  return cp;
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

bool isValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (decodeOne(text, pos) < 0) return false;
  return true;
}

bool utf8ToLatin1(std::string_view text, std::string& latin1) {
  std::string result;
  result.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    long cp = decodeOne(text, pos);
    if (cp < 0 || cp > 0xFF) return false;
    result.push_back(static_cast<char>(cp));
  }
  latin1 = std::move(result);
  return true;
}

}  // namespace tolvane
