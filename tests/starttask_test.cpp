#include "starttask/starttask.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "starttask/starttask_internal.h"
#include "tests/test_support.h"

namespace {

#if defined(_WIN32)
// The definition Task Scheduler stored for task `name`, as ASCII (the file
// may be UTF-16; the tags compared are ASCII either way).
std::string storedTask(const std::string& name) {
  std::string bytes = testing_support::readFile("C:\\windows\\system32\\tasks\\" + name);
  std::string ascii;
  for (char c : bytes)
    if (c != '\0') ascii += c;
  return ascii;
}
#endif

using tolvane::installTask;
using tolvane::removeTask;
using tolvane::TaskSettingsChange;

TEST(StartTask, ExecutablePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Program Files\\tolvane\\tolvane.exe", "C:\\Program Files\\tolvane\\tolvane.exe"},
      // Whatever the running file is called, the task starts tolvane.exe.
      {"D:\\tools\\dyndns-client.exe", "D:\\tools\\tolvane.exe"},
      // The root of a drive already ends in a backslash.
      {"C:\\tolvane.exe", "C:\\tolvane.exe"},
      {"E:\\renamed.EXE", "E:\\tolvane.exe"},
      {"C:\\50% off & more\\tolvane.exe", "C:\\50% off & more\\tolvane.exe"},
      {"\\\\server\\share\\bin\\t.exe", "\\\\server\\share\\bin\\tolvane.exe"},
  };
  for (const auto& [running, task] : cases) EXPECT_EQ(tolvane::taskExecutablePath(running), task) << running;
}

// Runs one command with the runner and the console replaced; records each
// command line together with what had been printed when it ran.
// A change of the task's settings is recorded among the runs as
// "settings NAME".
struct Session {
  explicit Session(const std::string& input, int status = 0,
                   TaskSettingsChange change = {TaskSettingsChange::changed, ""})
      : in(input) {
    tolvane::setConsoleInput(&in);
    tolvane::setCommandRunner([this, status](const std::string& line) {
      runs.emplace_back(line, output.text());
      return status;
    });
    tolvane::setTaskSettingsChanger([this, change](const std::string& name) {
      runs.emplace_back("settings " + name, output.text());
      return change;
    });
  }
  ~Session() {
    tolvane::setCommandRunner({});
    tolvane::setTaskSettingsChanger({});
    tolvane::setConsoleInput(nullptr);
  }
  std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    for (const auto& run : runs) lines.push_back(run.first);
    return lines;
  }
  std::string in;
  testing_support::CapturedOutput output;
  std::vector<std::pair<std::string, std::string>> runs;
};

TEST(StartTask, InstallPrintsTheCreationLineRunsBothAndWaits) {
  const std::string create =
      "schtasks /create /tn TolvaneDynDNS /tr \"'C:\\Program Files\\tolvane\\tolvane.exe'\" /sc onstart /RU SYSTEM ";
  // Whether the task's settings were changed or there was no task to change,
  // the user sees the same: one line, the closing blank included; the start
  // command is not shown.
  for (auto outcome : {TaskSettingsChange::changed, TaskSettingsChange::noTask}) {
    Session session("\nleft for later\n", 0, {outcome, ""});
    installTask("C:\\Program Files\\tolvane\\tolvane.exe");
    EXPECT_EQ(session.output.text(), create + "\nPress any key to continue...");
    // The settings change between creating and starting the task.
    EXPECT_EQ(session.commands(),
              (std::vector<std::string>{create, "settings TolvaneDynDNS", "schtasks /run /tn TolvaneDynDNS"}));
    for (const auto& run : session.runs) EXPECT_EQ(run.second, create + "\n");  // the prompt only after all
    EXPECT_EQ(session.in, "left for later\n");                                  // exactly one line was read
  }
}

TEST(StartTask, InstallSaysSoOnceWhenTheTaskCannotBeChanged) {
  Session session("\n", 0, {TaskSettingsChange::failed, "saving the task: Access is denied"});
  installTask("C:\\x\\tolvane.exe");
  EXPECT_EQ(session.output.text(),
            "schtasks /create /tn TolvaneDynDNS /tr \"'C:\\x\\tolvane.exe'\" /sc onstart /RU SYSTEM \n"
            "The task TolvaneDynDNS will be stopped 72 hours after each system start: its settings could not be "
            "changed (saving the task: Access is denied).\n"
            "Press any key to continue...");
  EXPECT_EQ(session.commands().back(), "schtasks /run /tn TolvaneDynDNS");  // started all the same
}

TEST(StartTask, InstallCommandLineForOddPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\tolvane.exe", "/tr \"'C:\\tolvane.exe'\" "},
      {"C:\\a %PATH% & b\\x.exe", "/tr \"'C:\\a %PATH% & b\\tolvane.exe'\" "},
  };
  for (const auto& [running, fragment] : cases) {
    Session session("\n");
    installTask(running);
    ASSERT_EQ(session.runs.size(), 3u);
    EXPECT_NE(session.runs[0].first.find(fragment), std::string::npos) << session.runs[0].first;
  }
}

TEST(StartTask, RemovePrintsAndRunsOnlyTheDeletion) {
  Session session("\n");
  removeTask();
  EXPECT_EQ(session.output.text(), "schtasks /delete /tn TolvaneDynDNS /f\nPress any key to continue...");
  ASSERT_EQ(session.runs.size(), 1u);
  EXPECT_EQ(session.runs[0].first, "schtasks /delete /tn TolvaneDynDNS /f");
  EXPECT_EQ(session.runs[0].second, "schtasks /delete /tn TolvaneDynDNS /f\n");
}

// schtasks failing (1), refusing (5) or not starting at all (-1) changes
// nothing: every step still runs, and the prompt still comes.
TEST(StartTask, CarriesOnWhateverSchtasksDid) {
  for (int status : {1, -1, 5}) {
    Session session("\n\n", status);
    installTask("C:\\x\\tolvane.exe");
    removeTask();
    EXPECT_EQ(session.commands(),
              (std::vector<std::string>{"schtasks /create /tn TolvaneDynDNS /tr \"'C:\\x\\tolvane.exe'\" /sc onstart "
                                        "/RU SYSTEM ",
                                        "settings TolvaneDynDNS", "schtasks /run /tn TolvaneDynDNS",
                                        "schtasks /delete /tn TolvaneDynDNS /f"}))
        << status;
    EXPECT_EQ(session.in, "") << status;
  }
}

TEST(StartTask, ClosedInputEndsAtOnce) {
  Session session("");
  installTask("C:\\x\\tolvane.exe");
  removeTask();
  // Both returned, each after its prompt.
  EXPECT_EQ(session.output.text(),
            "schtasks /create /tn TolvaneDynDNS /tr \"'C:\\x\\tolvane.exe'\" /sc onstart /RU SYSTEM \n"
            "Press any key to continue...schtasks /delete /tn TolvaneDynDNS /f\nPress any key to continue...");
}

#if defined(_WIN32)
// Only on Windows are install and remove words at all; elsewhere the entry
// tests show them to be ordinary arguments.
TEST(StartTask, OnlyTheExactWordsAreCommands) {
  Session session("\n");
  for (const std::string word : {"Install", "INSTALL", "installx", "install ", "remove-all", "Remove", ""})
    EXPECT_FALSE(tolvane::runStartTaskCommand(word)) << word;
  EXPECT_TRUE(session.runs.empty());
  EXPECT_EQ(session.output.text(), "");
}

TEST(StartTask, InstallAndRemoveAreCommandsHere) {
  Session session("\n\n");
  EXPECT_TRUE(tolvane::runStartTaskCommand("install"));
  EXPECT_TRUE(tolvane::runStartTaskCommand("remove"));
  ASSERT_EQ(session.runs.size(), 4u);
  std::string expected = tolvane::taskExecutablePath(tolvane::executablePath());
  EXPECT_NE(session.runs[0].first.find("'" + expected + "'"), std::string::npos) << session.runs[0].first;
}

// Whether this is wine rather than a real Windows: wine's ntdll exports its
// version, Windows' does not.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The real schtasks.exe, started directly. Whatever it makes of the command
// lines, both commands run to their prompt. It creates and deletes the real
// TolvaneDynDNS task, so on a real Windows it would remove a user's own.
TEST(StartTask, RealSchtasks) {
  if (!underWine()) GTEST_SKIP() << "runs only under wine: on this machine it would delete the installed task";
  std::string in = "\n\n";
  tolvane::setConsoleInput(&in);
  testing_support::CapturedOutput output;
  EXPECT_NE(tolvane::runSchtasks("schtasks /query /tn TolvaneDynDNS"), -1);  // it started
  installTask(tolvane::executablePath());
  removeTask();
  EXPECT_EQ(in, "");
  tolvane::setConsoleInput(nullptr);
}
// A task registered with Task Scheduler's own defaults for a new task, as
// schtasks /create leaves it, then changed as install changes it. What the
// scheduler stored is read back from its task file.
TEST(StartTask, SettingsOfARegisteredTaskAreChanged) {
  const char* xml = std::getenv("TOLVANE_WINE_TASK_XML");
  if (!xml || !*xml) GTEST_SKIP() << "no task definition (run through scripts/windows/test.sh)";
  const std::string name = "TolvaneSettingsTest";
  ASSERT_EQ(tolvane::runSchtasks("schtasks /create /xml \"" + std::string(xml) + "\" /tn " + name + " /f"), 0);
  std::string stored = storedTask(name);
  ASSERT_NE(stored.find("<ExecutionTimeLimit>PT72H</ExecutionTimeLimit>"), std::string::npos) << stored;

  TaskSettingsChange change = tolvane::keepTaskRunning(name);
  EXPECT_EQ(change.outcome, TaskSettingsChange::changed) << change.why;
  stored = storedTask(name);
  EXPECT_NE(stored.find("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"), std::string::npos) << stored;
  // Wine takes the restart interval and count without storing them; on
  // Windows they appear as <RestartOnFailure>.
  tolvane::runSchtasks("schtasks /delete /tn " + name + " /f");
  EXPECT_EQ(tolvane::keepTaskRunning(name).outcome, TaskSettingsChange::noTask);
}
#endif

}  // namespace
