#include "tests/fake_server.h"

#include "common/text.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#if TOLVANE_TEST_TLS
#include <openssl/ssl.h>

#include "tests/test_pki.h"
#endif

#include <stdexcept>

namespace fake {
namespace {

// The little that differs between Winsock and POSIX sockets.
#if defined(_WIN32)
using Socket = SOCKET;
using PollFd = WSAPOLLFD;
int pollSockets(PollFd* p, size_t count, int timeoutMs) { return WSAPoll(p, static_cast<ULONG>(count), timeoutMs); }
void closeSocket(Socket s) { closesocket(s); }
void shutdownSocket(Socket s) { shutdown(s, SD_BOTH); }
constexpr int noSignal = 0;
bool interrupted() { return false; }
void prepareSockets() {
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using Socket = int;
using PollFd = pollfd;
int pollSockets(PollFd* p, size_t count, int timeoutMs) { return poll(p, count, timeoutMs); }
void closeSocket(Socket s) { close(s); }
void shutdownSocket(Socket s) { shutdown(s, SHUT_RDWR); }
constexpr int noSignal = MSG_NOSIGNAL;
bool interrupted() { return errno == EINTR; }
void prepareSockets() {
  // A client that gives up mid-answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
}
#endif

Socket toSocket(std::uintptr_t s) { return static_cast<Socket>(s); }

std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Waits until `fd` is readable or the server stops; false on stop.
bool waitReadable(Socket fd, const std::atomic<bool>& stop) {
  while (!stop) {
    PollFd p{};
    p.fd = fd;
    p.events = POLLIN;
    int n = pollSockets(&p, 1, 20);
    if (n > 0) return true;
    if (n < 0 && !interrupted()) return false;
  }
  return false;
}

// Byte I/O over a plain socket or a TLS session.
struct Link {
  Socket fd;
  void* tls;  // SSL*, or nullptr for plain
  const std::atomic<bool>& stop;

  long read(char* buffer, int size) {
#if TOLVANE_TEST_TLS
    SSL* ssl = static_cast<SSL*>(tls);
    if (!ssl || SSL_pending(ssl) == 0)
      if (!waitReadable(fd, stop)) return -1;
    if (ssl) return SSL_read(ssl, buffer, size);
#else
    if (!waitReadable(fd, stop)) return -1;
#endif
    return ::recv(fd, buffer, size, 0);
  }
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      int chunk = static_cast<int>(bytes.size() - done);
      long n;
#if TOLVANE_TEST_TLS
      if (tls)
        n = SSL_write(static_cast<SSL*>(tls), bytes.data() + done, chunk);
      else
#endif
        n = ::send(fd, bytes.data() + done, chunk, noSignal);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
};

bool parseRequest(const std::string& head, Received& request) {
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t a = first.find(' ');
  size_t b = first.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  request.method = first.substr(0, a);
  request.target = first.substr(a + 1, b - a - 1);
  request.version = first.substr(b + 1);
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  return true;
}

// A socket bound to the loopback address of one family, on `port` (0: any
// free port, which is written back).
Socket loopbackSocket(int& port, bool ipv6 = false) {
  prepareSockets();
  Socket fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    int only = 1;  // the IPv4 side, where there is one, is a socket of its own
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    address->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *address;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    closeSocket(fd);
    throw std::runtime_error("fake server: cannot bind on loopback");
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

}  // namespace

Step answer(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const std::string& header : headers) bytes += header + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return Step{Step::answer, bytes};
}

Step redirect(int status, const std::string& location) { return answer(status, "moved", {"Location: " + location}); }

Step closeEarly() { return Step{Step::closeEarly, ""}; }
Step hang() { return Step{Step::hang, ""}; }
Step partial(const std::string& bytes) { return Step{Step::partial, bytes}; }

std::string Received::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (tolvane::asciiLower(key) == tolvane::asciiLower(name)) return value;
  return "";
}

bool Received::has(const std::string& name) const {
  for (const auto& header : headers)
    if (tolvane::asciiLower(header.first) == tolvane::asciiLower(name)) return true;
  return false;
}

Server::Server(Transport transport, const testing_pki::KeyAndCert* identity, Family family)
    : transport_(transport), fallback_(answer(500, "unscripted")) {
  if (transport != Transport::plain) {
#if TOLVANE_TEST_TLS
    const testing_pki::KeyAndCert& id = identity ? *identity : testing_pki::pki().localhost;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, id.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, id.key) != 1)
      throw std::runtime_error("fake server: TLS setup failed");
    ctx_ = ctx;
#else
    (void)identity;
    throw std::runtime_error("fake server: no TLS in this build");
#endif
  }
  std::vector<bool> sides;
  if (family != Family::ipv6) sides.push_back(false);
  if (family != Family::ipv4) sides.push_back(true);
  // Both families on one port: the IPv6 side may find the IPv4 side's port
  // taken by somebody else, so try a few ports.
  for (int attempt = 0; listeners_.empty(); ++attempt) {
    port_ = 0;
    try {
      for (bool ipv6 : sides) listeners_.push_back({static_cast<std::uintptr_t>(loopbackSocket(port_, ipv6)), ipv6});
    } catch (const std::runtime_error&) {
      for (const Listener& listener : listeners_) closeSocket(toSocket(listener.fd));
      listeners_.clear();
      if (attempt == 20) throw;
    }
  }
  for (const Listener& listener : listeners_)
    if (::listen(toSocket(listener.fd), 16) != 0) throw std::runtime_error("fake server: cannot listen on loopback");
  thread_ = std::thread([this] { serve(); });
}

Server::~Server() {
  stop_ = true;
  if (haveActive_) shutdownSocket(toSocket(activeFd_.load()));
  thread_.join();
  for (const Listener& listener : listeners_) closeSocket(toSocket(listener.fd));
#if TOLVANE_TEST_TLS
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
#endif
}

void Server::script(std::vector<Step> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.assign(steps.begin(), steps.end());
}

void Server::setFallback(Step step) {
  std::lock_guard<std::mutex> lock(mutex_);
  fallback_ = std::move(step);
}

std::string Server::url(const std::string& pathAndQuery, const std::string& host) const {
  return url(transport_ == Transport::plain ? "http" : "https", pathAndQuery, host);
}

std::string Server::url(const std::string& scheme, const std::string& pathAndQuery, const std::string& host) const {
  return scheme + "://" + host + ":" + std::to_string(port_) + pathAndQuery;
}

std::vector<Received> Server::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool Server::awaitRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return recorded_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

void Server::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
  received_.shrink_to_fit();
}

void Server::serve() {
  while (!stop_) {
    PollFd polls[2]{};
    for (size_t i = 0; i < listeners_.size(); ++i) {
      polls[i].fd = toSocket(listeners_[i].fd);
      polls[i].events = POLLIN;
    }
    int n = pollSockets(polls, listeners_.size(), 20);
    if (n < 0 && !interrupted()) return;
    for (size_t i = 0; n > 0 && i < listeners_.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      Socket fd = ::accept(toSocket(listeners_[i].fd), nullptr, nullptr);
#if defined(_WIN32)
      if (fd == INVALID_SOCKET) continue;
#else
      if (fd < 0) continue;
#endif
      ++connections_;
      activeFd_ = static_cast<std::uintptr_t>(fd);
      haveActive_ = true;
      handle(static_cast<std::uintptr_t>(fd), listeners_[i].ipv6);
      haveActive_ = false;
      closeSocket(fd);
    }
  }
}

void Server::handle(std::uintptr_t socketValue, bool ipv6) {
  Socket fd = toSocket(socketValue);
  bool tls = transport_ == Transport::tls;
  if (transport_ == Transport::both) {
    char first = 0;
    if (!waitReadable(fd, stop_) || ::recv(fd, &first, 1, MSG_PEEK) != 1) return;
    tls = first == 0x16;  // a TLS handshake record
  }
  void* session = nullptr;
#if TOLVANE_TEST_TLS
  if (tls) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, static_cast<int>(fd));
    if (SSL_accept(ssl) != 1) {  // the client refused the certificate, most likely
      SSL_free(ssl);
      return;
    }
    session = ssl;
  }
#endif
  Link link{fd, session, stop_};
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    long n = link.read(buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  Received request;
  request.tls = tls;
  request.ipv6 = ipv6;
  Step step;
  if (head.find("\r\n\r\n") != std::string::npos && parseRequest(head, request)) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(request);
    recorded_.notify_all();
    if (steps_.empty()) {
      step = fallback_;
    } else {
      step = steps_.front();
      steps_.pop_front();
    }
  } else {
    step = closeEarly();
  }
  switch (step.kind) {
    case Step::answer:
    case Step::partial:
      link.write(step.bytes);
      break;
    case Step::closeEarly:
      break;
    case Step::hang:
      // Until the client gives up and closes, or the test ends.
      while (link.read(buffer, sizeof buffer) > 0) {
      }
      break;
  }
#if TOLVANE_TEST_TLS
  if (session) {
    SSL* ssl = static_cast<SSL*>(session);
    if (step.kind == Step::answer) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
#endif
}

int closedPort() {
  int port = 0;
  closeSocket(loopbackSocket(port));
  return port;
}

bool haveIPv6() {
  static const bool have = [] {
    try {
      int port = 0;
      closeSocket(loopbackSocket(port, true));
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();
  return have;
}

}  // namespace fake
