// The search for a trust store, for its tests.
#pragma once

#include <string>

namespace tolvane {

// Where the trusted roots are on this machine, when libcurl was built
// without a place of its own (the self-contained build, which cannot know
// the layout of the system it lands on). At most one of the two is set.
struct TrustStore {
  std::string directory;  // an OpenSSL hashed certificate directory
  std::string bundle;     // a PEM file of all the roots
};

// The first of the well-known places under `root` ("" for the real system)
// that can be used: the hashed directory of Debian, Ubuntu, Alpine and
// OpenWrt, then the bundle files of Debian, Fedora and RHEL, openSUSE, and
// Alpine and the BSDs. A directory counts when one of its hash links leads
// to a file this process can read; a bundle when it can be read and is not
// empty. Both empty when there is none.
TrustStore findTrustStore(const std::string& root = "");

}  // namespace tolvane
