// Standard base64 (RFC 4648) decoding, as used in SSH public keys. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwig::platform {

// The decoded bytes; trailing "=" padding is optional. Nothing for any other character.
std::optional<std::string> Base64Decode(std::string_view in);

}  // namespace tarnwig::platform
