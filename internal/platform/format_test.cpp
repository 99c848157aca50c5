/*
 * Tests the checked formatter in two ways. The static_asserts use Builds to state, while the test
 * compiles, which format and argument-type pairs FormatString accepts and which it rejects. The
 * run-time tests compare Sprintf output with the expected text, covering padding, signs, bases,
 * floats, errors and pointers. A last test hands a checked format on through a function.
 */
#include "internal/platform/format.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

// True when Make, a consteval lambda building a format, is a constant expression: a format
// the checker rejects makes it false instead of failing the build.
template <auto Make>
concept Builds = requires {
  typename std::integral_constant<bool, (Make(), true)>;
};

// A std::string counts as text and an int as an integer, so they fit %s and %d.
static_assert(Builds<[]() consteval { return FormatString<std::string, int>("%s has %d"); }>);
// "%%" uses no argument, so a format with no arguments passes.
static_assert(Builds<[]() consteval { return FormatString<>("100%% done"); }>);
static_assert(Builds<[]() consteval { return FormatString<Error, Error>("%v: %w"); }>);
// Wrong number of conversions.
static_assert(!Builds<[]() consteval { return FormatString<std::string>("%s %s"); }>);
// There are two arguments but only one conversion, so Check reports too many arguments.
static_assert(!Builds<[]() consteval { return FormatString<std::string, int>("%s"); }>);
// Text ends right after the '%', so ParseSpec returns npos; this fails as an unknown conversion,
// not as a count mismatch.
static_assert(!Builds<[]() consteval { return FormatString<int>("100%"); }>);
// A conversion that does not fit its argument.
static_assert(!Builds<[]() consteval { return FormatString<std::string>("%d"); }>);
static_assert(!Builds<[]() consteval { return FormatString<int>("%s"); }>);
static_assert(!Builds<[]() consteval { return FormatString<int>("%f"); }>);
static_assert(!Builds<[]() consteval { return FormatString<double>("%d"); }>);
// bool has a kind of its own, separate from text, so %s rejects it even though %v prints it as
// "true".
static_assert(!Builds<[]() consteval { return FormatString<bool>("%s"); }>);
static_assert(!Builds<[]() consteval { return FormatString<std::string>("%w"); }>);
// Character types are never accepted, not even by %v, so the caller must cast to say which is
// meant.
static_assert(!Builds<[]() consteval { return FormatString<char>("%v"); }>);
// Unknown verbs, and flags that do not apply to their verb.
static_assert(!Builds<[]() consteval { return FormatString<std::string>("%q"); }>);
// '*' is neither a flag nor a digit, so it is read as the verb and rejected.
static_assert(!Builds<[]() consteval { return FormatString<int>("%*d"); }>);
static_assert(!Builds<[]() consteval { return FormatString<std::string>("%05s"); }>);
static_assert(!Builds<[]() consteval { return FormatString<std::string>("%.2s"); }>);
// The "0" flag is refused together with "-", because left alignment pads with spaces.
static_assert(!Builds<[]() consteval { return FormatString<int>("%-05d"); }>);
// A "%%" must follow its '%' directly; a width between them makes i differ from at + 1.
static_assert(!Builds<[]() consteval { return FormatString<>("%5%"); }>);
// A format known only at run time is no format at all.
const char* runtimeFormat = "%s";
// The consteval constructor cannot read a non-constant pointer, so the lambda is not a constant
// expression.
static_assert(!Builds<[]() consteval { return FormatString<std::string>(runtimeFormat); }>);

TEST(FormatTest, Conversions) {
  const Error leaf("exit status 2");
  const Error wrapped = Error::Wrap("failed to open database", Error("unable to open file"));
  const int answer = 42;
  // A null const char* is still text; MakeArg renders it as "(null)".
  const char* none = nullptr;
  struct Case {
    std::string got;
    std::string_view want;
  };
  // In the "%05d" case with -42, pad gets sign "-" and body "42", so the fill is 5 - 3 = 2 and the
  // output is "-0042".
  const Case cases[] = {
      {Sprintf("plain text"), "plain text"},
      {Sprintf("100%% of %s", std::string("boxes")), "100% of boxes"},
      {Sprintf("%s|%s|%s", "lit", std::string_view("view"), none), "lit|view|(null)"},
      {Sprintf("[%-18s]", std::string("Hetzner")), "[Hetzner           ]"},
      {Sprintf("[%6s]", "ab"), "[    ab]"},
      {Sprintf("[%-4s]", "\xC3\xA9t\xC3\xA9"), "[\xC3\xA9t\xC3\xA9 ]"},  // width in characters
      {Sprintf("[%2s]", "longer"), "[longer]"},
      {Sprintf("%d %d %d", 7, -12, std::size_t{3}), "7 -12 3"},
      {Sprintf("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%2d) %2d)", 3, 12), " 3) 12)"},
      {Sprintf("%03d %05d %-3d|", 7, -42, 5), "007 -0042 5  |"},
      {Sprintf("\\x%02x\\x%02x", static_cast<unsigned char>(0x1b), 255), "\\x1b\\xff"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%.1f %.2f %.3f", 2.25, 0.005, 1.0), "2.2 0.01 1.000"},
      {Sprintf("%f", 1.5), "1.500000"},
      {Sprintf("%.2f", -3.14159), "-3.14"},
      {Sprintf("[%5.2f] [%06.1f] [%-6.1f]", 3.14159, -2.5, 2.5f), "[ 3.14] [-002.5] [2.5   ]"},
      {Sprintf("%v %v %v %v", 3, -4L, 0.25, 1234567.0), "3 -4 0.25 1.234567e+06"},
      {Sprintf("%v %v", true, false), "true false"},
      {Sprintf("%v|%-4v|", std::string("text"), "ab"), "text|ab  |"},
      {Sprintf("error: %v", leaf), "error: exit status 2"},
      {Sprintf("%w", wrapped), "failed to open database: unable to open file"},
      {Sprintf("TUI error: %v", wrapped), "TUI error: failed to open database: unable to open file"},
      {Sprintf("%p %p", static_cast<const void*>(nullptr), reinterpret_cast<const void*>(0xbeef)), "0x0 0xbeef"},
      {Sprintf("%v", reinterpret_cast<const int*>(0x10)), "0x10"},
      {Sprintf("%s", std::string("100% %d %s %")), "100% %d %s %"},
      {Sprintf("%d%%", answer), "42%"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, CheckedFormatPassesThrough) {
  // A function may take a checked format from its caller and hand it on.
  auto twice = [](FormatString<int> format, int n) { return Sprintf(format, n) + Sprintf(format, n + 1); };
  // The format is checked once, where twice is called; Sprintf receives a copy of the
  // already-checked object.
  EXPECT_EQ(twice("<%d>", 1), "<1><2>");
  // A constexpr pointer to a literal can be read during constant evaluation, unlike runtimeFormat.
  constexpr const char* kNamed = "tarnwig-%s-fw";
  EXPECT_EQ(Sprintf(kNamed, std::string("web")), "tarnwig-web-fw");
}

}  // namespace
}  // namespace tarnwig::platform
