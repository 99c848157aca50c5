/*
 * Compares SHA256Hex with known digests for empty, short, 56-byte and one-million-byte inputs,
 * which between them cross block boundaries. It also checks that the raw digest's first byte
 * matches the hex text.
 */
#include "internal/platform/sha256.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

TEST(SHA256Test, KnownDigestsAcrossBlockBoundaries) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SHA256Hex(c.input), c.hex) << c.input.size();
    auto raw = SHA256(c.input);
    // Checks only the first byte: two hex digits parsed base 16, for example "ba" for "abc" gives
    // 186.
    EXPECT_EQ(raw[0], std::stoi(std::string(c.hex, 2), nullptr, 16));
  }
}

}  // namespace
}  // namespace tarnwig::platform
