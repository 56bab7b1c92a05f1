#include "app/entry.h"

#include "common/output.h"
#include "common/platform.h"
#include "starttask/starttask.h"

namespace tolvane {

void mainLoop(void (*cycle)()) {
  for (;;) {
    cycle();
    releaseFreeMemory();
    pauseSeconds(pauseBetweenCycles);
  }
}

int runTolvane(const std::vector<std::string>& args, void (*cycle)()) {
  if (args.empty()) say("No Parameter");
  if (!args.empty()) {
    if (std::optional<int> status = runStartTaskCommand(args[0])) return *status;
  }
  // Any other argument is ignored without a word.
  mainLoop(cycle);
}

}  // namespace tolvane
