// The Windows start-up task commands: `install` registers a task that starts
// tolvane.exe at every system start as SYSTEM, `remove` deletes it. Both run
// the task scheduler's command-line tool, schtasks; `install` also lifts the
// task's time limit and battery conditions through Task Scheduler's COM
// interface, which schtasks cannot reach.
#pragma once

#include <string>

namespace tolvane {

// When `argument` is exactly "install" or "remove" (case counts) and this is
// Windows, runs that command and gives true: the process then ends with
// status 0, whatever schtasks did. Otherwise gives false and the caller goes
// on to the main loop.
bool runStartTaskCommand(const std::string& argument);

}  // namespace tolvane
