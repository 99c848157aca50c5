/*
 * Checks that decoding accepts optional padding and rejects stray characters, and that encoding
 * pads correctly and round-trips through decoding, including bytes above 0x7F.
 */
#include "internal/platform/base64.hpp"

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

TEST(Base64Test, Decodes) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"", std::string()},
      {"c3NoLWVkMjU1MTk=", std::string("ssh-ed25519")},
      {"c3NoLWVkMjU1MTk", std::string("ssh-ed25519")},  // padding optional
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
      {"c3N!", std::nullopt},
      {"c3=N", std::nullopt},  // padding only at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.in), c.want) << c.in;
}

TEST(Base64Test, EncodesWithPaddingAndRoundTrips) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"ssh-ed25519", "c3NoLWVkMjU1MTk="},
      {std::string("\x00\x01\x02\xff", 4), "AAEC/w=="},
      {"caf\xc3\xa9 \xf0\x9f\x8c\x90", "Y2Fmw6kg8J+MkA=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.want) << c.want;
    EXPECT_EQ(Base64Decode(Base64Encode(c.in)), c.in) << c.want;
  }
}

}  // namespace
}  // namespace tarnwig::platform
