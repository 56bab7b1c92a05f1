#include "common/output.h"

#include <cstdio>

#include "common/test_hooks.h"

namespace tolvane {
namespace {

std::string* output = nullptr;

// Standard output through stdio, not iostreams: the program never includes
// <iostream>, which spares the process the C++ locale machinery and about a
// megabyte of resident memory for as long as it runs.
void write(std::string_view text) {
  if (output) {
    output->append(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

void say(std::string_view line) {
  std::string withEnd(line);
  withEnd += '\n';
  write(withEnd);
}

void sayPart(std::string_view text) { write(text); }

void setOutput(std::string* sink) { output = sink; }

std::string printable(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) c = '?';
  }
  return result;
}

}  // namespace tolvane
