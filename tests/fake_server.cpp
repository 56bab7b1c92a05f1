#include "tests/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <stdexcept>

namespace fake {
namespace {

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Waits until `fd` is readable or the server stops; false on stop.
bool waitReadable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, 20);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

// Byte I/O over a plain socket or a TLS session.
struct Link {
  int fd;
  SSL* ssl;
  const std::atomic<bool>& stop;

  long read(char* buffer, int size) {
    if (!ssl || SSL_pending(ssl) == 0)
      if (!waitReadable(fd, stop)) return -1;
    if (ssl) return SSL_read(ssl, buffer, size);
    return ::recv(fd, buffer, static_cast<size_t>(size), 0);
  }
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      int chunk = static_cast<int>(bytes.size() - done);
      long n = ssl ? SSL_write(ssl, bytes.data() + done, chunk)
                   : ::send(fd, bytes.data() + done, static_cast<size_t>(chunk), MSG_NOSIGNAL);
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

}  // namespace

Step answer(int status, const std::string& body, const std::vector<std::string>& headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const std::string& header : headers) bytes += header + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return Step{Step::answer, bytes};
}

Step redirect(int status, const std::string& location) {
  return answer(status, "moved", {"Location: " + location});
}

Step closeEarly() { return Step{Step::closeEarly, ""}; }
Step hang() { return Step{Step::hang, ""}; }
Step partial(const std::string& bytes) { return Step{Step::partial, bytes}; }

std::string Received::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (lower(key) == lower(name)) return value;
  return "";
}

bool Received::has(const std::string& name) const {
  for (const auto& header : headers)
    if (lower(header.first) == lower(name)) return true;
  return false;
}

Server::Server(Transport transport, const testing_pki::KeyAndCert& identity)
    : transport_(transport), fallback_(answer(500, "unscripted")) {
  // A client that gives up mid-answer must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  if (transport != Transport::plain) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, identity.cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, identity.key) != 1)
      throw std::runtime_error("fake server: TLS setup failed");
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("fake server: cannot listen on loopback");
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

Server::~Server() {
  stop_ = true;
  int active = activeFd_.load();
  if (active >= 0) ::shutdown(active, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
  if (ctx_) SSL_CTX_free(ctx_);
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

void Server::serve() {
  while (waitReadable(listenFd_, stop_)) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    activeFd_ = fd;
    handle(fd);
    activeFd_ = -1;
    ::close(fd);
  }
}

void Server::handle(int fd) {
  bool tls = transport_ == Transport::tls;
  if (transport_ == Transport::both) {
    char first = 0;
    if (!waitReadable(fd, stop_) || ::recv(fd, &first, 1, MSG_PEEK) != 1) return;
    tls = first == 0x16;  // a TLS handshake record
  }
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // the client refused the certificate, most likely
      SSL_free(ssl);
      return;
    }
  }
  Link link{fd, ssl, stop_};
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    long n = link.read(buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  Received request;
  request.tls = tls;
  Step step;
  if (head.find("\r\n\r\n") != std::string::npos && parseRequest(head, request)) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(request);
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
  if (ssl) {
    if (step.kind == Step::answer) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace fake
