#include "starttask/starttask.h"

namespace tolvane {

std::optional<int> runStartTaskCommand(const std::string&) { return std::nullopt; }

}  // namespace tolvane
