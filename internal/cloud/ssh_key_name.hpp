// The names under which an adapter registers the user's SSH key with its cloud. Pure
// functions of the key text and of the keys the cloud lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.hpp"
#include "internal/ssh/keys.hpp"

namespace tarnwig::cloud {

// The name for the user's key when `name` holds another key: "<name>-" and the first eight
// hex digits of the key's fingerprint, so the same key always gets the same second name.
[[nodiscard]] Result<std::string> SecondKeyName(std::string_view name, std::string_view publicKey);

// Of the keys a cloud lists (each with .name and .publicKey), the first holding the user's
// key under any name; null when none does or the user has no key.
template <class Key>
const Key* SameKey(const std::vector<Key>& keys, std::string_view publicKey) {
  const std::string mine = ssh::NormalizePublicKey(publicKey);
  if (mine.empty()) return nullptr;
  for (const auto& k : keys) {
    if (ssh::NormalizePublicKey(k.publicKey) == mine) return &k;
  }
  return nullptr;
}

// The name to register the user's key under: `name`, or SecondKeyName when a listed key
// already has it.
template <class Key>
[[nodiscard]] Result<std::string> NameToRegister(const std::vector<Key>& keys, const std::string& name,
                                                 std::string_view publicKey) {
  for (const auto& k : keys) {
    if (k.name == name) return SecondKeyName(name, publicKey);
  }
  return name;
}

}  // namespace tarnwig::cloud
