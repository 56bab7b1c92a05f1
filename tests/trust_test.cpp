#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "update/trust_internal.h"

namespace {

// Makes `path` under `root`, with its directories; a name ending in '/' is a
// directory.
void place(const std::string& root, const std::string& path) {
  std::string at = root;
  for (size_t start = 1, slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    at = root + path.substr(0, slash);
    mkdir(at.c_str(), 0755);
  }
  if (path.back() != '/') testing_support::writeFile(root + path, "-----BEGIN CERTIFICATE-----\n");
}

// The layouts a self-contained build meets: each place alone, the order
// between them, and a certificate directory that is not hashed.
TEST(TrustStoreSearch, FindsTheFirstPlaceThatExists) {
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
      {"bundles in their order", {"/etc/ssl/cert.pem", "/etc/pki/tls/certs/ca-bundle.crt"}, "",
       "/etc/pki/tls/certs/ca-bundle.crt"},
      {"an unhashed directory is no store", {"/etc/ssl/certs/mine.pem", "/etc/ssl/certs/5ad8a5d6.x"}, "", ""},
      {"a directory where a bundle should be", {"/etc/ssl/cert.pem/"}, "", ""},
      {"none", {}, "", ""},
  };
  for (const Case& c : cases) {
    std::string root = testing_support::scratchDirectory();
    for (const std::string& file : c.files) place(root, file);
    tolvane::TrustStore found = tolvane::findTrustStore(root);
    EXPECT_EQ(found.directory, c.directory.empty() ? "" : root + c.directory) << c.layout;
    EXPECT_EQ(found.bundle, c.bundle.empty() ? "" : root + c.bundle) << c.layout;
  }
}

}  // namespace
