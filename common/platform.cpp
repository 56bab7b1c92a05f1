// The platform functions that are the same everywhere.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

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

// On Windows, Winsock is started by libcurl's global initialisation, which
// every exchange has run before it asks this.
bool nameHasAddress(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

void setPauseHook(std::function<void(unsigned)> hook) { pauseHook = std::move(hook); }

}  // namespace tolvane
