// Everything the program says goes through here: short lines on standard
// output, each flushed at once so that a log file or a pipe shows it even if
// the process is killed right after.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Writes `line` and a line end, then flushes.
void say(std::string_view line);

// Writes `text` with no line end (a prompt), then flushes.
void sayPart(std::string_view text);

// A name taken from a file (a section, a key) made safe to print on one line:
// control bytes become '?', so a stray escape sequence cannot mess up a log.
std::string printable(std::string_view name);

}  // namespace tolvane
