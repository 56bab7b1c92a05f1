// A scripted web server on loopback for the HTTP tests. It answers each
// connection with the next step of its script and records every request it
// gets, header names in the case they were sent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_pki {
struct KeyAndCert;
}

namespace fake {

struct Step {
  enum Kind {
    answer,      // send `bytes`, then close
    closeEarly,  // read the request, close without a byte
    partial,     // send `bytes` (the start of an answer), then close
    hang,        // read the request and never answer until the client gives up
  } kind = answer;
  std::string bytes;
};

// A whole HTTP/1.1 answer with Content-Length and "Connection: close".
Step answer(int status, const std::string& body, const std::vector<std::string>& headers = {});
Step redirect(int status, const std::string& location);
Step closeEarly();
Step hang();
Step partial(const std::string& bytes);

struct Received {
  bool tls = false;
  bool ipv6 = false;  // came in over the IPv6 loopback
  std::string method;
  std::string target;
  std::string version;                                       // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // as sent

  // First value of a header, matched in any case; "" when absent.
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

class Server {
 public:
  enum class Transport { plain, tls, both };  // both: TLS or not, told by the first byte
  // Where it listens: 127.0.0.1, ::1, or both on the same port (a host with
  // an A and an AAAA record, as far as a client can tell).
  enum class Family { ipv4, ipv6, dual };

  // `identity` is the certificate served; nullptr means the trusted one for
  // localhost and 127.0.0.1.
  explicit Server(Transport transport = Transport::plain, const testing_pki::KeyAndCert* identity = nullptr,
                  Family family = Family::ipv4);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Steps to take, one per connection, in order; after the last, `fallback`.
  void script(std::vector<Step> steps);
  void setFallback(Step step);

  int port() const { return port_; }
  // A URL on this server; `host` defaults to localhost, which the test
  // certificates name.
  std::string url(const std::string& pathAndQuery = "/", const std::string& host = "localhost") const;
  std::string url(const std::string& scheme, const std::string& pathAndQuery, const std::string& host) const;

  std::vector<Received> received() const;
  // Whether at least `count` requests are recorded within `limit`. A client
  // that gives up on its own clock (a time-out) can be done before this
  // server has taken its last connection from the queue.
  bool awaitRequests(size_t count, std::chrono::milliseconds limit) const;
  void forget();                                    // drops the requests received so far
  int connections() const { return connections_; }  // accepted, handshake or not

 private:
  void serve();
  void handle(std::uintptr_t fd, bool ipv6);

  Transport transport_;
  void* ctx_ = nullptr;  // the TLS context, where there is one
  struct Listener {
    std::uintptr_t fd;
    bool ipv6;
  };
  std::vector<Listener> listeners_;  // one per loopback family served
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uintptr_t> activeFd_{0};
  std::atomic<bool> haveActive_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::deque<Step> steps_;
  Step fallback_;
  std::vector<Received> received_;
  std::thread thread_;
};

// A loopback port on which nothing listens.
int closedPort();

// Whether this machine has an IPv6 loopback to listen on.
bool haveIPv6();

}  // namespace fake
