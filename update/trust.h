// How a request trusts servers when no test authority is given: the
// system's trust store, read as cheaply as the TLS library allows. Each
// system has its own file; the build picks one.
#pragma once

#include <curl/curl.h>

namespace tolvane {

// Sets up `curl`, a handle about to make a request, to verify against the
// system's trusted roots.
void useSystemTrust(CURL* curl);

}  // namespace tolvane
