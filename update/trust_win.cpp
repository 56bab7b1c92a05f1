// Windows: Schannel verifies against the Windows certificate store, which
// libcurl uses unless told otherwise; nothing to set.
#include "update/trust.h"

namespace tolvane {

bool useSystemTrust(CURL*) { return true; }

std::string trustStorePlaces() { return "the Windows certificate store"; }

}  // namespace tolvane
