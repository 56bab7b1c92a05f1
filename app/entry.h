// The program's entry: what the first argument selects, and the main loop.
#pragma once

#include <string>
#include <vector>

namespace tolvane {

// Seconds slept after every cycle, whatever the cycle did.
constexpr unsigned pauseBetweenCycles = 300;

// Runs `cycle` at once, then again after every pause, for ever.
[[noreturn]] void mainLoop(void (*cycle)());

// The whole program for the arguments after its own name. Returns (an exit
// status) only for the start-up task commands; otherwise runs `cycle` in the
// main loop until the process is ended from outside.
int runTolvane(const std::vector<std::string>& args, void (*cycle)());

}  // namespace tolvane
