/*
 * Derives the second key name from the key's hex fingerprint, and fails when the key text yields
 * no fingerprint.
 */
#include "internal/cloud/ssh_key_name.hpp"

namespace tarnwig::cloud {

Result<std::string> SecondKeyName(std::string_view name, std::string_view publicKey) {
  std::string fp = ssh::PublicKeyFingerprintHex(publicKey);
  if (fp.empty()) return platform::Fail("the public key cannot be read");
  return std::string(name) + "-" + fp.substr(0, 8);
}

}  // namespace tarnwig::cloud
