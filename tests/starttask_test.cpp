#include "starttask/starttask.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using tolvane::installTask;
using tolvane::removeTask;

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
struct Session {
  explicit Session(const std::string& input, int status = 0) : in(input) {
    tolvane::setConsoleInput(&in);
    tolvane::setCommandRunner([this, status](const std::string& line) {
      runs.emplace_back(line, output.text());
      return status;
    });
  }
  ~Session() {
    tolvane::setCommandRunner({});
    tolvane::setConsoleInput(nullptr);
  }
  std::string in;
  testing_support::CapturedOutput output;
  std::vector<std::pair<std::string, std::string>> runs;
};

TEST(StartTask, InstallPrintsTheCreationLineRunsBothAndWaits) {
  Session session("\nleft for later\n");
  EXPECT_EQ(installTask("C:\\Program Files\\tolvane\\tolvane.exe"), 0);
  const std::string create =
      "schtasks /create /tn TolvaneDynDNS /tr \"'C:\\Program Files\\tolvane\\tolvane.exe'\" /sc onstart /RU SYSTEM ";
  // One line, the closing blank included; the start command is not shown.
  EXPECT_EQ(session.output.text(), create + "\nPress any key to continue...");
  ASSERT_EQ(session.runs.size(), 2u);
  EXPECT_EQ(session.runs[0].first, create);
  EXPECT_EQ(session.runs[0].second, create + "\n");  // printed before it ran
  EXPECT_EQ(session.runs[1].first, "schtasks /run /tn TolvaneDynDNS");
  EXPECT_EQ(session.runs[1].second, create + "\n");  // the prompt only after both
  EXPECT_EQ(session.in, "left for later\n");         // exactly one line was read
}

TEST(StartTask, InstallCommandLineForOddPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\tolvane.exe", "/tr \"'C:\\tolvane.exe'\" "},
      {"C:\\a %PATH% & b\\x.exe", "/tr \"'C:\\a %PATH% & b\\tolvane.exe'\" "},
  };
  for (const auto& [running, fragment] : cases) {
    Session session("\n");
    installTask(running);
    ASSERT_EQ(session.runs.size(), 2u);
    EXPECT_NE(session.runs[0].first.find(fragment), std::string::npos) << session.runs[0].first;
  }
}

TEST(StartTask, RemovePrintsAndRunsOnlyTheDeletion) {
  Session session("\n");
  EXPECT_EQ(removeTask(), 0);
  EXPECT_EQ(session.output.text(), "schtasks /delete /tn TolvaneDynDNS /f\nPress any key to continue...");
  ASSERT_EQ(session.runs.size(), 1u);
  EXPECT_EQ(session.runs[0].first, "schtasks /delete /tn TolvaneDynDNS /f");
  EXPECT_EQ(session.runs[0].second, "schtasks /delete /tn TolvaneDynDNS /f\n");
}

TEST(StartTask, StatusIsZeroWhateverSchtasksDid) {
  for (int status : {1, -1, 5}) {
    Session session("\n", status);
    EXPECT_EQ(installTask("C:\\x\\tolvane.exe"), 0);
    EXPECT_EQ(removeTask(), 0);
  }
}

TEST(StartTask, ClosedInputEndsAtOnce) {
  Session session("");
  EXPECT_EQ(installTask("C:\\x\\tolvane.exe"), 0);
  EXPECT_EQ(removeTask(), 0);
}

TEST(StartTask, OnlyTheExactWordsAreCommands) {
  Session session("\n");
  for (const std::string word : {"Install", "INSTALL", "installx", "install ", "remove-all", "Remove", ""})
    EXPECT_FALSE(tolvane::runStartTaskCommand(word).has_value()) << word;
  EXPECT_TRUE(session.runs.empty());
  EXPECT_EQ(session.output.text(), "");
}

#if defined(_WIN32)
TEST(StartTask, InstallAndRemoveAreCommandsHere) {
  Session session("\n\n");
  EXPECT_EQ(tolvane::runStartTaskCommand("install"), 0);
  EXPECT_EQ(tolvane::runStartTaskCommand("remove"), 0);
  ASSERT_EQ(session.runs.size(), 3u);
  std::string expected = tolvane::taskExecutablePath(tolvane::executablePath());
  EXPECT_NE(session.runs[0].first.find("'" + expected + "'"), std::string::npos) << session.runs[0].first;
}

// The real schtasks.exe, started directly. Whatever it makes of the command
// lines, both commands end with status 0.
TEST(StartTask, RealSchtasks) {
  std::string in = "\n\n";
  tolvane::setConsoleInput(&in);
  testing_support::CapturedOutput output;
  EXPECT_NE(tolvane::runSchtasks("schtasks /query /tn TolvaneDynDNS"), -1);  // it started
  EXPECT_EQ(installTask(tolvane::executablePath()), 0);
  EXPECT_EQ(removeTask(), 0);
  tolvane::setConsoleInput(nullptr);
}
#else
TEST(StartTask, InstallAndRemoveAreNotCommandsHere) {
  Session session("\n");
  EXPECT_FALSE(tolvane::runStartTaskCommand("install").has_value());
  EXPECT_FALSE(tolvane::runStartTaskCommand("remove").has_value());
  EXPECT_TRUE(session.runs.empty());
}
#endif

}  // namespace
