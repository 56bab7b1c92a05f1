// Linux, macOS and other POSIX systems.
#include <dirent.h>

#include <cctype>
#include <cstring>

#include "update/trust.h"

namespace tolvane {
namespace {

// Whether `directory` is an OpenSSL hashed certificate directory: it holds
// links named after subject hashes, such as 5ad8a5d6.0.
bool isHashedDirectory(const char* directory) {
  DIR* dir = opendir(directory);
  if (!dir) return false;
  bool hashed = false;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    size_t length = std::strlen(name);
    if (length == 10 && name[8] == '.' && std::isdigit(static_cast<unsigned char>(name[9])) &&
        std::strspn(name, "0123456789abcdef") == 8) {
      hashed = true;
      break;
    }
  }
  closedir(dir);
  return hashed;
}

}  // namespace

// With OpenSSL, libcurl reads its whole CA bundle (some 140 roots on Debian)
// for every new connection, which costs far more than the rest of a cycle.
// Where libcurl also knows the system's hashed certificate directory, which
// update-ca-certificates fills with the very same roots, OpenSSL looks up
// only the root a chain names there. What is trusted stays the same.
void useSystemTrust(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075400
  char* directory = nullptr;
  if (!tlsIsOpenSsl() || curl_easy_getinfo(curl, CURLINFO_CAPATH, &directory) != CURLE_OK || !directory) return;
  static const bool hashed = isHashedDirectory(directory);
  if (hashed) curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
#else
  (void)curl;
#endif
}

}  // namespace tolvane
