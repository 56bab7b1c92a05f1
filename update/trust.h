// How a request trusts servers when no test authority is given: the
// system's trust store, read as cheaply as the TLS library allows. Each
// system has its own file; the build picks one.
#pragma once

#include <curl/curl.h>

#include <cstring>
#include <string>

namespace tolvane {

// Whether libcurl verifies with OpenSSL: only then are its verify results
// X509 codes and the hashed certificate directory of use.
inline bool tlsIsOpenSsl() {
  static const bool openssl = [] {
    const char* name = curl_version_info(CURLVERSION_NOW)->ssl_version;
    return name && std::strncmp(name, "OpenSSL", 7) == 0;
  }();
  return openssl;
}

// Sets up `curl`, a handle about to make a request, to verify against the
// system's trusted roots. False when there are none to be found: an HTTPS
// request must then not be made at all.
bool useSystemTrust(CURL* curl);

// Where the system's trusted roots were looked for, for the line that says
// none were found: "/etc/ssl/certs, /etc/ssl/certs/ca-certificates.crt, ...".
std::string trustStorePlaces();

}  // namespace tolvane
