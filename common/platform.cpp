// The platform functions that are the same everywhere.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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
// every exchange has run before it asks this. getaddrinfo cannot be
// cancelled, so it runs on a thread of its own that the caller stops
// waiting for; the state they share lives as long as either needs it.
bool nameHasAddressIn(const std::string& host, bool ipv6, long timeoutMs) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, ipv6] {
      addrinfo hints{};
      hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* addresses = nullptr;
      bool found = getaddrinfo(host.c_str(), nullptr, &hints, &addresses) == 0;
      if (found) freeaddrinfo(addresses);
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->finished = true;
      lookup->found = found;
      lookup->done.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to be had: say no more than that the name failed
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  return lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; }) &&
         lookup->found;
}

void setPauseHook(std::function<void(unsigned)> hook) { pauseHook = std::move(hook); }

}  // namespace tolvane
