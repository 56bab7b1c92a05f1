#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "update/trust_internal.h"

namespace {

// Makes `entry` under `root`, with its directories: "PATH" a file with a
// certificate's first line, "PATH/" a directory, "PATH -> TARGET" a symbolic
// link, "PATH (empty)" an empty file, "PATH (unreadable)" a file with mode
// 000.
void place(const std::string& root, const std::string& entry) {
  std::string path = entry, target;
  bool empty = false, unreadable = false;
  if (size_t arrow = entry.find(" -> "); arrow != std::string::npos) {
    path = entry.substr(0, arrow);
    target = entry.substr(arrow + 4);
  } else if (size_t mark = entry.find(" ("); mark != std::string::npos) {
    path = entry.substr(0, mark);
    empty = entry.substr(mark) == " (empty)";
    unreadable = entry.substr(mark) == " (unreadable)";
  }
  for (size_t start = 1, slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    mkdir((root + path.substr(0, slash)).c_str(), 0755);
  if (!target.empty()) {
    ASSERT_EQ(symlink(target.c_str(), (root + path).c_str()), 0) << entry;
  } else if (path.back() != '/') {
    testing_support::writeFile(root + path, empty ? "" : "-----BEGIN CERTIFICATE-----\n");
    if (unreadable) chmod((root + path).c_str(), 0);
  }
}

// findTrustStore as an unprivileged user (nobody, when the test runs as
// root, for whom every file is readable), in a child process.
tolvane::TrustStore findAsUnprivileged(const std::string& root) {
  std::optional<std::string> answer = testing_support::asUnprivileged([&root] {
    tolvane::TrustStore found = tolvane::findTrustStore(root);
    return found.directory + "\n" + found.bundle;
  });
  size_t end = answer ? answer->find('\n') : std::string::npos;
  if (end == std::string::npos) return {};
  return {answer->substr(0, end), answer->substr(end + 1)};
}

// The layouts a self-contained build meets: each place alone, the order
// between them, a certificate directory that is not hashed, and places that
// are there but cannot be used.
TEST(TrustStoreSearch, FindsTheFirstPlaceThatCanBeRead) {
  struct Case {
    const char* layout;
    std::vector<std::string> files;
    std::string directory, bundle;  // expected, under the root
  } cases[] = {
      {"only the hashed directory", {"/etc/ssl/certs/5ad8a5d6.0"}, "/etc/ssl/certs", ""},
      {"Debian's bundle alone", {"/etc/ssl/certs/ca-certificates.crt"}, "", "/etc/ssl/certs/ca-certificates.crt"},
      {"Fedora's bundle alone", {"/etc/pki/tls/certs/ca-bundle.crt"}, "", "/etc/pki/tls/certs/ca-bundle.crt"},
      {"openSUSE's bundle alone", {"/etc/ssl/ca-bundle.pem"}, "", "/etc/ssl/ca-bundle.pem"},
      {"older RHEL's bundle alone", {"/etc/pki/tls/cacert.pem"}, "", "/etc/pki/tls/cacert.pem"},
      {"the BSDs' bundle alone", {"/etc/ssl/cert.pem"}, "", "/etc/ssl/cert.pem"},
      {"hashed directory before any bundle",
       {"/etc/ssl/cert.pem", "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/0a1b2c3d.1"},
       "/etc/ssl/certs",
       ""},
      {"bundles in their order",
       {"/etc/ssl/cert.pem", "/etc/pki/tls/certs/ca-bundle.crt"},
       "",
       "/etc/pki/tls/certs/ca-bundle.crt"},
      {"an unhashed directory is no store", {"/etc/ssl/certs/mine.pem", "/etc/ssl/certs/5ad8a5d6.x"}, "", ""},
      {"a directory where a bundle should be", {"/etc/ssl/cert.pem/"}, "", ""},
      // A host's /etc/ssl/certs mounted into a container, without the files
      // its links lead to.
      {"dead hash links, the bundle beside them",
       {"/etc/ssl/certs/5ad8a5d6.0 -> /usr/share/ca-certificates/mozilla/A.crt",
        "/etc/ssl/certs/0a1b2c3d.0 -> ../../nowhere/B.pem", "/etc/ssl/certs/ca-certificates.crt"},
       "",
       "/etc/ssl/certs/ca-certificates.crt"},
      {"dead hash links alone", {"/etc/ssl/certs/5ad8a5d6.0 -> /usr/share/ca-certificates/mozilla/A.crt"}, "", ""},
      {"one live hash link among dead ones",
       {"/etc/ssl/certs/5ad8a5d6.0 -> /nowhere/A.crt", "/etc/ssl/certs/B.pem", "/etc/ssl/certs/0a1b2c3d.0 -> B.pem"},
       "/etc/ssl/certs",
       ""},
      {"an empty bundle is passed over",
       {"/etc/ssl/certs/ca-certificates.crt (empty)", "/etc/ssl/cert.pem"},
       "",
       "/etc/ssl/cert.pem"},
      {"an empty bundle alone", {"/etc/ssl/certs/ca-certificates.crt (empty)"}, "", ""},
      // Files the service's user cannot read.
      {"an unreadable bundle is passed over",
       {"/etc/ssl/certs/ca-certificates.crt (unreadable)", "/etc/pki/tls/certs/ca-bundle.crt"},
       "",
       "/etc/pki/tls/certs/ca-bundle.crt"},
      {"hash links to unreadable files",
       {"/etc/ssl/certs/A.pem (unreadable)", "/etc/ssl/certs/5ad8a5d6.0 -> A.pem", "/etc/ssl/cert.pem"},
       "",
       "/etc/ssl/cert.pem"},
      {"none", {}, "", ""},
  };
  for (const Case& c : cases) {
    std::string root = testing_support::scratchDirectory();
    for (const std::string& file : c.files) place(root, file);
    tolvane::TrustStore found = findAsUnprivileged(root);
    EXPECT_EQ(found.directory, c.directory.empty() ? "" : root + c.directory) << c.layout;
    EXPECT_EQ(found.bundle, c.bundle.empty() ? "" : root + c.bundle) << c.layout;
  }
}

}  // namespace
