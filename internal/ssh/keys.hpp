// The user's SSH key pair in ~/.ssh: finding the first complete pair, and creating one
// with ssh-keygen. Called by the entry point on the console before the terminal UI.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.hpp"

namespace tarnwig::ssh {

struct KeyInfo {
  std::string PrivateKeyPath;
  std::string PublicKeyPath;  // PrivateKeyPath + ".pub"
  std::string PublicKey;      // the public file's text, trimmed: type, key, comment
  std::string KeyType;        // "ed25519", "rsa" or "ecdsa"; the kind asked for when generated
};

// The first of ed25519, rsa, ecdsa whose two files exist and whose public file holds a
// key. Creates nothing.
[[nodiscard]] Result<KeyInfo> DetectUserKey();
[[nodiscard]] Result<KeyInfo> DetectUserKey(const std::filesystem::path& home);

// Runs the key generator with the console's output and no input; gives its exit status.
using KeygenRunner = std::function<Result<int>(const std::vector<std::string>& argv)>;

// Creates ~/.ssh (0700) and an "ed25519" key pair (any other kind: rsa 4096) with an empty
// passphrase and the comment "tarnwig". Never overwrites: asked, the generator reads no input.
[[nodiscard]] Result<KeyInfo> GenerateKey(const std::string& kind);
[[nodiscard]] Result<KeyInfo> GenerateKey(const std::string& kind, const std::filesystem::path& home,
                                          const KeygenRunner& run);

// Runs argv with standard input at end of file and copies its output to the console.
[[nodiscard]] Result<int> RunKeygenOnConsole(const std::vector<std::string>& argv);

// "type base64" of an OpenSSH public key line (comment dropped); empty when malformed.
std::string NormalizePublicKey(std::string_view key);
// Lower-case hex SHA-256 of the key's decoded body (the OpenSSH SHA256 fingerprint's bytes);
// empty when the body is no base64.
std::string PublicKeyFingerprintHex(std::string_view key);

}  // namespace tarnwig::ssh
