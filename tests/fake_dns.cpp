#include "tests/fake_dns.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/test_support.h"

extern char** environ;

namespace fake {

Dns::Dns(const std::vector<Name>& names) : log_(testing_support::scratchDirectory() + "/dns-questions") {
  auto answer = [](Answer given, const char* address) {
    return given == Answer::address ? std::string(address) : given == Answer::none ? "none" : "silent";
  };
  // One DNS service of the checks' servers, named "dns" on its log's lines.
  std::string service = "dns,name=dns,address=127.0.0.1";
  for (const Name& name : names)
    service += ",record=" + name.name + "=" + answer(name.a, "127.0.0.1") + ";" + answer(name.aaaa, "::1");
  std::vector<std::string> args = {"python3", TOLVANE_SOURCE_DIR "/tests/checks/harness/servers.py", log_, service};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Its "ready" comes through a pipe, after the line naming the service, so
  // that no test asks before it listens.
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("fake DNS: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  int failed = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  std::string said;
  bool started = false;
  for (char c = 0; failed == 0 && !started && said.size() < 256;) {
    pollfd wait{ready[0], POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1 || read(ready[0], &c, 1) != 1) break;
    said += c;
    started = said == "ready\n" || (said.size() > 7 && said.compare(said.size() - 7, 7, "\nready\n") == 0);
  }
  close(ready[0]);
  if (!started) {
    if (failed == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    throw std::runtime_error("fake DNS: tests/checks/harness/servers.py did not start on 127.0.0.1:53");
  }
}

Dns::~Dns() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> Dns::questions() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  // Its lines are "dns A name": the service's name first.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

bool inTestNamespace() { return std::getenv("TOLVANE_TEST_NAMESPACE") != nullptr; }

}  // namespace fake
