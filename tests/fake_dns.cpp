#include "tests/fake_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/text.h"

namespace fake {
namespace {

constexpr unsigned typeA = 1, typeAAAA = 28;
// The question's name in dotted form, and where the question ends; false
// for anything this server does not need to read (compression, say).
bool readQuestion(const unsigned char* packet, size_t size, std::string& name, unsigned& type, size_t& end) {
  size_t at = 12;
  name.clear();
  while (at < size && packet[at] != 0) {
    size_t length = packet[at];
    if (length > 63 || at + 1 + length >= size) return false;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(packet) + at + 1, length);
    at += 1 + length;
  }
  if (at + 5 > size) return false;
  type = static_cast<unsigned>(packet[at + 1] << 8 | packet[at + 2]);
  end = at + 5;
  return true;
}

}  // namespace

Dns::Dns(std::vector<Name> names) : names_(std::move(names)) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1:53: ") + std::strerror(errno));
  }
  thread_ = std::thread([this] { serve(); });
}

Dns::~Dns() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::vector<std::string> Dns::questions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return questions_;
}

void Dns::serve() {
  while (!stop_) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    unsigned char packet[512];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    ssize_t got = recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    std::string name;
    unsigned type = 0;
    size_t end = 0;
    if (got < 12 || !readQuestion(packet, static_cast<size_t>(got), name, type, end)) continue;
    name = tolvane::asciiLower(name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      questions_.push_back((type == typeAAAA ? "AAAA " : type == typeA ? "A " : "other ") + name);
    }
    Answer answer = Answer::nxdomain;
    for (const Name& known : names_)
      if (known.name == name) answer = type == typeA ? known.a : type == typeAAAA ? known.aaaa : Answer::none;
    if (answer == Answer::silent) continue;

    // The question as asked, then at most one record.
    std::string reply(reinterpret_cast<const char*>(packet), end);
    reply[2] = static_cast<char>(0x84 | (packet[2] & 0x01));  // an answer, authoritative, RD echoed
    reply[3] = static_cast<char>(answer == Answer::nxdomain ? 3 : 0);
    reply[4] = 0, reply[5] = 1;  // one question
    reply[6] = 0, reply[7] = answer == Answer::address ? 1 : 0;
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    if (answer == Answer::address) {
      const unsigned char v4[] = {127, 0, 0, 1};
      const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      const unsigned char* data = type == typeA ? v4 : v6;
      unsigned char length = type == typeA ? 4 : 16;
      const unsigned char record[] = {0xc0, 12, 0, static_cast<unsigned char>(type), 0, 1, 0, 0, 0, 60, 0, length};
      reply.append(reinterpret_cast<const char*>(record), sizeof record);
      reply.append(reinterpret_cast<const char*>(data), length);
    }
    sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

bool inTestNamespace() { return std::getenv("TOLVANE_TEST_NAMESPACE") != nullptr; }

}  // namespace fake
