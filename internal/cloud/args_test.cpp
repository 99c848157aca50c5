/*
 * Table-driven tests check that SafeArgValue and CheckArgValue agree on each value and that the
 * error texts match exactly. A box-name rule given as a lambda then checks the name error and its
 * code.
 */
#include "internal/cloud/args.hpp"

#include <gtest/gtest.h>

namespace tarnwig::cloud {
namespace {

TEST(ArgsTest, ValuesThatStayOneArgument) {
  struct Case {
    std::string_view v;
    bool ok;
    const char* error;
  };
  // "a-b --c" passes because only the first character may not be '-'. The NUL case is built with
  // an explicit length of 3 so that the byte after 'a' stays in the view.
  const Case cases[] = {
      {"ubuntu-24.04", true, ""},
      {"a-b --c", true, ""},
      {"x", true, ""},
      {"", false, "invalid image: it is empty"},
      {"-x", false, "invalid image \"-x\": it starts with '-'"},
      {"--user-data=/etc/passwd", false, "invalid image \"--user-data=/etc/passwd\": it starts with '-'"},
      {"a\nb", false, "invalid image: it holds a control character"},
      {"a\tb", false, "invalid image: it holds a control character"},
      {"a\x7f", false, "invalid image: it holds a control character"},
      {std::string_view("a\0b", 3), false, "invalid image: it holds a control character"},
  };
  for (const auto& c : cases) {
    // Streaming c.v into the assertion names the value whose case failed.
    EXPECT_EQ(SafeArgValue(c.v), c.ok) << c.v;
    auto s = CheckArgValue("image", c.v);
    EXPECT_EQ(s.has_value(), c.ok) << c.v;
    if (!s) {
      EXPECT_EQ(s.error().what(), c.error);
    }
  }
}

TEST(ArgsTest, BoxNameByTheProvidersRule) {
  // The lambda captures nothing, so it converts to the plain function pointer that CheckBoxName
  // takes.
  auto shortName = [](std::string_view n) { return !n.empty() && n.size() <= 3; };
  EXPECT_TRUE(CheckBoxName("abc", shortName, "at most 3").has_value());
  auto bad = CheckBoxName("abcd", shortName, "at most 3");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().what(), "invalid box name 'abcd': at most 3");
  // Is checks the error code, not the message text.
  EXPECT_TRUE(bad.error().Is(kInvalidName));
}

}  // namespace
}  // namespace tarnwig::cloud
