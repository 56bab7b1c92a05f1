// The Windows start-up task commands, install and remove.
#pragma once

#include <optional>
#include <string>

namespace tolvane {

// When `argument` is exactly "install" or "remove" on Windows, runs that
// command and gives the exit status (always 0); otherwise nothing, and the
// caller goes on to the main loop. On other systems always nothing.
std::optional<int> runStartTaskCommand(const std::string& argument);

}  // namespace tolvane
