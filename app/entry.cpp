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
  if (!args.empty() && runStartTaskCommand(args[0])) return 0;
  // Any other argument is ignored without a word.
  mainLoop(cycle);
}

}  // namespace tolvane
