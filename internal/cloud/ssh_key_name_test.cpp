/*
 * Tests of the key-name helpers on two fixed ed25519 keys: the second name stays the same for one
 * key, differs between keys and needs a readable key. A table of listings checks what SameKey and
 * NameToRegister choose.
 */
#include "internal/cloud/ssh_key_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwig::cloud {
namespace {

const char* kMine = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv9cQZ3lHn8m1wL0v2b6yq3Cq4vE3f0rU5pQ7wX9zA1 me@host";
const char* kTheirs = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFx2m3Q8yK1pV7cR4tN0wL9bZ6sJ5eH2aD8gU3fY1kX7 other@box";

// Carries only the two fields the templates read: name and publicKey.
struct Key {
  std::string name, publicKey;
};

TEST(SSHKeyName, SecondNameIsStableAndNeedsAReadableKey) {
  auto second = SecondKeyName("tarnwig", kMine);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "tarnwig-" + ssh::PublicKeyFingerprintHex(kMine).substr(0, 8));
  // A user's existing second key is found again under the same name.
  EXPECT_EQ(SecondKeyName("tarnwig", std::string(kMine) + "\n").value_or(""), *second);
  EXPECT_NE(SecondKeyName("tarnwig", kTheirs).value_or(""), *second);
  // Invalid base64 yields no fingerprint, which SecondKeyName reports as an error.
  auto unreadable = SecondKeyName("tarnwig-key", "ssh-ed25519 not-base64!");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().what(), "the public key cannot be read");
}

TEST(SSHKeyName, ChoosesTheKeyToUseOrTheNameToRegister) {
  // Computed once so that the table cases can name the expected second name.
  const std::string second = *SecondKeyName("tarnwig", kMine);
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string userKey;
    const char* same;       // the listed key used, "" for none
    std::string register_;  // the name a new key gets
  } cases[] = {
      {"nothing listed", {}, kMine, "", "tarnwig"},
      {"the same key under another name", {{"laptop", std::string(kMine) + "  "}}, kMine, "laptop", "tarnwig"},
      {"the name holds another key", {{"tarnwig", kTheirs}}, kMine, "", second},
      {"the name holds another key, the key is there too",
       {{"tarnwig", kTheirs}, {second, kMine}},
       kMine,
       second.c_str(),
       second},
      {"no user key matches nothing", {{"blank", ""}}, "", "", "tarnwig"},
  };
  // Each case checks both helpers against one listing, with "tarnwig" as the wanted name. Trailing
  // spaces in a listed key are normalized away. An empty user key matches nothing, not even a
  // blank listed key. When "tarnwig" is taken, the second name is returned even if it is already
  // listed.
  for (const auto& c : cases) {
    const Key* same = SameKey(c.keys, c.userKey);
    EXPECT_EQ(same ? same->name : "", c.same) << c.name;
    auto named = NameToRegister(c.keys, "tarnwig", c.userKey);
    ASSERT_TRUE(named.has_value()) << c.name;
    EXPECT_EQ(*named, c.register_) << c.name;
  }
}

}  // namespace
}  // namespace tarnwig::cloud
