// The platform functions that are the same everywhere.
#include <utility>

#include "common/platform.h"
#include "common/test_hooks.h"

namespace tolvane {
namespace {

std::function<void(unsigned)> pauseHook;

}  // namespace

void pauseSeconds(unsigned seconds) {
  if (pauseHook)
    pauseHook(seconds);
  else
    systemSleep(seconds);
}

void setPauseHook(std::function<void(unsigned)> hook) { pauseHook = std::move(hook); }

}  // namespace tolvane
