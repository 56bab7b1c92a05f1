// SHA-256, for remembering what was sent without keeping it: the update
// cycle holds the digest of the settings an update was sent with, not the
// password itself.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvane {

using Sha256 = std::array<std::uint8_t, 32>;

// The SHA-256 of `bytes` (FIPS 180-4).
Sha256 sha256(std::string_view bytes);

}  // namespace tolvane
