#include "common/output.h"

#include <iostream>

namespace tolvane {
namespace {

std::ostream* output = nullptr;

std::ostream& out() { return output ? *output : std::cout; }

}  // namespace

void say(std::string_view line) {
  out() << line << '\n';
  out().flush();
}

void sayPart(std::string_view text) {
  out() << text;
  out().flush();
}

void setOutput(std::ostream* o) { output = o; }

std::string printable(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) c = '?';
  }
  return result;
}

}  // namespace tolvane
