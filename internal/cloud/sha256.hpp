// SHA-256 of a byte string (key fingerprints).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwig::cloud {

std::array<std::uint8_t, 32> Sha256(std::string_view data);

}  // namespace tarnwig::cloud
