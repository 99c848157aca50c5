// Helpers shared by the AWS adapter's source files; not part of its interface.
#pragma once

#include <string>
#include <string_view>

#include "internal/activitylog/activitylog.hpp"

namespace tarnwig::cloud::aws {

inline void Log(std::string_view text) { activitylog::Logf("[AWS] %s", std::string(text)); }

}  // namespace tarnwig::cloud::aws

namespace tarnwig::cloud::aws {

// "type base64" of an OpenSSH public key line (comment dropped); empty when malformed.
std::string NormalizeKey(std::string_view key);
// Lower-case hex SHA-256 of the key's decoded body; empty when malformed.
std::string KeyFingerprintHex(std::string_view key);

}  // namespace tarnwig::cloud::aws
