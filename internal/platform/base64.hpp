// Standard base64 (RFC 4648), as used in SSH public keys and to carry bytes through text
// channels. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwig::platform {

// The decoded bytes; trailing "=" padding is optional. Nothing for any other character.
std::optional<std::string> Base64Decode(std::string_view in);
// The padded encoding on one line.
std::string Base64Encode(std::string_view in);

}  // namespace tarnwig::platform
