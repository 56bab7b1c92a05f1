// The start-up task commands' parts: the command lines, the two commands
// with their runner and console replaceable, and the platform pieces that
// run schtasks and change the task's settings.
#pragma once

#include <functional>
#include <string>

namespace tolvane {

inline constexpr const char* taskName = "TolvaneDynDNS";
inline constexpr const char* taskRunCommandLine = "schtasks /run /tn TolvaneDynDNS";
inline constexpr const char* taskDeleteCommandLine = "schtasks /delete /tn TolvaneDynDNS /f";

// The program the task starts: tolvane.exe in the directory of
// `runningExecutable`, whatever the running file is called.
std::string taskExecutablePath(const std::string& runningExecutable);

// The schtasks command line that creates the task, closing blank included.
std::string taskCreateCommandLine(const std::string& taskExecutable);

// The two commands. They print what the user must see, run schtasks through
// the command runner and wait for one line of input.
void installTask(const std::string& runningExecutable);
void removeTask();

// Runs `commandLine` with schtasks.exe from the system directory, directly
// and not through the command processor, and waits for it. Gives its exit
// status, or -1 when it could not be started (always on non-Windows systems).
int runSchtasks(const std::string& commandLine);

// How changing a registered task's settings went.
struct TaskSettingsChange {
  enum Outcome { changed, noTask, failed } outcome = noTask;
  std::string why;  // for failed: the step and the system's words
};

// Lifts the limits Task Scheduler puts on every new task from the task
// `name`: no execution time limit, started and kept running on battery, and
// restarted on failure once a minute, up to 999 times. Registers it again as
// SYSTEM, so nothing else changes. noTask where there is no such task (and
// on systems without Task Scheduler).
TaskSettingsChange keepTaskRunning(const std::string& name);

// Replace how command lines are run, how the task's settings are changed and
// where the prompt's line is read from; empty or nullptr restore
// runSchtasks, keepTaskRunning and standard input. For tests.
void setCommandRunner(std::function<int(const std::string&)> runner);
void setTaskSettingsChanger(std::function<TaskSettingsChange(const std::string&)> changer);
// `input` stands for what the user types; a line read from it is removed.
void setConsoleInput(std::string* input);

}  // namespace tolvane
