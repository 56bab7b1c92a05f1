// The settings file: where it lives, how it is read, and the four values it
// gives the update cycle.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tolvane {

// The four settings, read afresh from the file in every cycle.
struct Prefs {
  std::string urlUpdate;  // the provider's update URL, up to where the host name goes
  std::string user;
  std::string password;
  std::string hostname;  // appended to urlUpdate as it stands
};

// The longest a value may grow through its %(name)s references: far above
// any real URL or password, far below what a small machine can spare.
inline constexpr size_t maxExpandedLength = 64 * 1024;

// Where this system keeps the settings file: /etc/tolvane/prefs.conf on Linux
// and macOS, prefs.conf beside the executable on Windows, "" elsewhere.
std::string prefsPath();

// Reads the settings file of this system. On any fault prints one line that
// names the fault (never a value) and returns nothing; on a system with no
// settings file returns nothing silently.
std::optional<Prefs> getPrefs();

// The same for the file at `path`; an empty path means "this system has no
// settings file".
std::optional<Prefs> readPrefs(const std::string& path);

// Reads settings from `text`, the file's raw bytes, reporting faults against
// the name `path`. `fileMissingReason` is non-empty when the file could not
// be opened; the text is then empty and the reason is added to the report.
std::optional<Prefs> parsePrefs(const std::string& text, const std::string& path,
                                const std::string& fileMissingReason = "");

}  // namespace tolvane
