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

}  // namespace
}  // namespace tarnwig::platform
