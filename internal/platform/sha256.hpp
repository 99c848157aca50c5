// SHA-256 of a byte string (key fingerprints, file checks).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwig::platform {

std::array<std::uint8_t, 32> SHA256(std::string_view data);
// The digest as 64 lower-case hex digits.
std::string SHA256Hex(std::string_view data);

}  // namespace tarnwig::platform
