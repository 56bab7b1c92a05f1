#include "app/entry.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

// The main loop never returns; the test's pause throws this to get out.
struct StopLoop {};

std::vector<std::string> events;

void recordingCycle() { events.push_back("cycle"); }

// Runs the program for `cycles` cycles and gives what happened in order.
std::vector<std::string> run(const std::vector<std::string>& args, int cycles, std::string& printed) {
  events.clear();
  testing_support::CapturedOutput output;
  int pauses = 0;
  testing_support::RecordedPauses recorder([&](unsigned seconds) {
    events.push_back("pause " + std::to_string(seconds));
    if (++pauses == cycles) throw StopLoop{};
  });
  EXPECT_THROW(tolvane::runTolvane(args, recordingCycle), StopLoop);
  printed = output.text();
  return events;
}

const std::vector<std::string> threeCycles = {"cycle", "pause 300", "cycle", "pause 300", "cycle", "pause 300"};

TEST(Entry, NoArgumentSaysSoOnceThenLoops) {
  std::string printed;
  EXPECT_EQ(run({}, 3, printed), threeCycles);
  EXPECT_EQ(printed, "No Parameter\n");
}

TEST(Entry, AnyArgumentIsIgnoredSilently) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"x"}, {""}, {"--help"}, {"Install"}, {"installer"}, {"REMOVE"}, {"a", "install"}}) {
    std::string printed;
    EXPECT_EQ(run(args, 3, printed), threeCycles) << args[0];
    EXPECT_EQ(printed, "") << args[0];
  }
}

#if !defined(_WIN32)
TEST(Entry, InstallAndRemoveAreOrdinaryArgumentsHere) {
  for (const std::string command : {"install", "remove"}) {
    std::string printed;
    EXPECT_EQ(run({command}, 2, printed), (std::vector<std::string>{"cycle", "pause 300", "cycle", "pause 300"}));
    EXPECT_EQ(printed, "");
  }
}
#endif

}  // namespace
