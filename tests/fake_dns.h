// The DNS server of the tests that look names up through the system's real
// resolver: the DNS service of tests/checks/harness/servers.py, the checks'
// servers, run for the life of a Dns. It listens on 127.0.0.1 port 53, so it
// runs only inside the private network namespace of the checks' fixtures
// (tests/checks/harness/namespace.py, whose tests check runs these
// tests), where /etc/resolv.conf names it and nothing else.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace fake {

class Dns {
 public:
  // What a query of one type (A or AAAA) for a name gets.
  enum class Answer {
    address,  // 127.0.0.1 for A, ::1 for AAAA
    none,     // the name exists, with no record of this type
    silent,   // no answer at all: the resolver waits out its time limit
  };
  struct Name {
    std::string name;
    Answer a;
    Answer aaaa;
  };

  // Names not in `names` get "no such name". Throws when the server does
  // not start (no python3, port 53 taken).
  explicit Dns(const std::vector<Name>& names);
  ~Dns();
  Dns(const Dns&) = delete;
  Dns& operator=(const Dns&) = delete;

  // Questions received, as "A name" or "AAAA name".
  std::vector<std::string> questions() const;

 private:
  std::string log_;
  pid_t pid_ = -1;
};

// Whether this process runs inside that namespace.
bool inTestNamespace();

}  // namespace fake
