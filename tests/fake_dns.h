// A DNS server for the tests that look names up through the system's real
// resolver. It listens on 127.0.0.1 port 53, so it runs only inside the
// private network namespace that tests/in_namespace.sh makes, where
// /etc/resolv.conf names it and nothing else.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

class Dns {
 public:
  // What a query of one type (A or AAAA) for a name gets.
  enum class Answer {
    address,   // 127.0.0.1 for A, ::1 for AAAA
    none,      // the name exists, with no record of this type
    nxdomain,  // no such name
    silent,    // no answer at all: the resolver waits out its time limit
  };
  struct Name {
    std::string name;
    Answer a;
    Answer aaaa;
  };

  // Names not in `names` get nxdomain. Throws when port 53 cannot be had.
  explicit Dns(std::vector<Name> names);
  ~Dns();
  Dns(const Dns&) = delete;
  Dns& operator=(const Dns&) = delete;

  // Questions received, as "A name" or "AAAA name".
  std::vector<std::string> questions() const;

 private:
  void serve();

  std::vector<Name> names_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> questions_;
  std::thread thread_;
};

// Whether this process runs inside that namespace.
bool inTestNamespace();

}  // namespace fake
