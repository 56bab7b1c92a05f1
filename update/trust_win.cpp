// Windows: Schannel verifies against the Windows certificate store, which
// libcurl uses unless told otherwise; nothing to set.
#include "update/trust.h"

namespace tolvane {

void useSystemTrust(CURL*) {}

}  // namespace tolvane
