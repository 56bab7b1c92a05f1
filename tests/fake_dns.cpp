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
  std::vector<std::string> args = {"python3", TOLVANE_SOURCE_DIR "/scripts/common/loopback-dns.py", log_};
  for (const Name& name : names) args.push_back(name.name + "=" + answer(name.a, "127.0.0.1") + "," + answer(name.aaaa, "::1"));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Its "ready" comes through a pipe, so that no test asks before it listens.
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("fake DNS: no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  int failed = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  std::string line;
  for (char c = 0; failed == 0 && line.size() < 8 && c != '\n';) {
    pollfd wait{ready[0], POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1 || read(ready[0], &c, 1) != 1) break;
    line += c;
  }
  bool started = line == "ready\n";
  close(ready[0]);
  if (!started) {
    if (failed == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    throw std::runtime_error("fake DNS: scripts/common/loopback-dns.py did not start on 127.0.0.1:53");
  }
}

Dns::~Dns() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> Dns::questions() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool inTestNamespace() { return std::getenv("TOLVANE_TEST_NAMESPACE") != nullptr; }

}  // namespace fake
