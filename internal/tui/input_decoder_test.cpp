#include "internal/tui/input_decoder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwig::tui {
namespace {

using Clock = InputDecoder::Clock;
using T = InputToken;

std::vector<std::string> Decode(InputDecoder& d, const std::vector<T>& tokens, Clock::time_point at = {}) {
  std::vector<std::string> out;
  for (const auto& t : tokens)
    if (auto e = d.Feed(t, at)) out.push_back(e->key == Key::Paste ? "paste:" + e->text : e->Name());
  return out;
}

std::vector<T> Chars(std::u32string_view s) {
  std::vector<T> out;
  for (char32_t c : s) out.push_back(T::Of(c));
  return out;
}

std::vector<T> Cat(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(InputDecoder, PasteIsOneTextEventAndNeverKeys) {
  struct Case {
    std::string name;
    std::vector<T> tokens;
    std::vector<std::string> want;
  } cases[] = {
      {"keys typed ahead stay keys", Chars(U"d\r"), {"Rune[d]", "Enter"}},
      {"a marked paste is text", Cat({{T::Begin()}, Chars(U"d\r"), {T::End()}}), {"paste:d\n"}},
      {"line ends of every kind become one \\n",
       Cat({{T::Begin()}, Chars(U"a\r\nb\rc\nd"), {T::End()}}),
       {"paste:a\nb\nc\nd"}},
      {"controls and decoded keys in a paste are dropped, tabs kept",
       Cat({{T::Begin()}, Chars(U"a\x1b\x03\tb\x7f\u0085"), {T::Of(Event::Of(Key::Up)), T::End()}}),
       {"paste:a\tb"}},
      {"non-ASCII text is kept", Cat({{T::Begin()}, Chars(U"grüße ✓"), {T::End()}}), {"paste:grüße ✓"}},
      {"keys around a paste stay keys",
       Cat({Chars(U"x"), {T::Begin()}, Chars(U"q"), {T::End()}, Chars(U"q")}),
       {"Rune[x]", "paste:q", "Rune[q]"}},
      {"an empty paste is nothing", {T::Begin(), T::End()}, {}},
      {"a stray end marker is nothing", Cat({{T::End()}, Chars(U"a")}), {"Rune[a]"}},
      {"a second start marker inside a paste is nothing",
       Cat({{T::Begin()}, Chars(U"a"), {T::Begin()}, Chars(U"b"), {T::End()}}),
       {"paste:ab"}},
      {"C0 codes outside a paste are keys", Chars(U"\t\x7f\x01\x1a"), {"Tab", "Backspace", "Ctrl+A", "Ctrl+Z"}},
  };
  for (const auto& c : cases) {
    InputDecoder d;
    EXPECT_EQ(Decode(d, c.tokens), c.want) << c.name;
    EXPECT_FALSE(d.InPaste()) << c.name;
  }
}

TEST(InputDecoder, LongPasteIsCut) {
  InputDecoder d;
  d.Feed(T::Begin(), {});
  for (size_t i = 0; i < InputDecoder::kMaxPaste + 10; ++i) d.Feed(T::Of(U'x'), {});
  auto e = d.Feed(T::End(), {});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text.size(), InputDecoder::kMaxPaste);
}

TEST(InputDecoder, DroppedPasteYieldsNothing) {
  const Clock::time_point t0{};
  // Cut in the middle, its end still comes: nothing of it, neither text nor keys.
  {
    InputDecoder d;
    Decode(d, Cat({{T::Begin()}, Chars(U"d")}), t0);
    d.Drop(t0);
    EXPECT_EQ(Decode(d, Cat({Chars(U"\r"), {T::End()}, Chars(U"p")}), t0), std::vector<std::string>{"Rune[p]"});
  }
  // Its end went with the dropped bytes: after a pause the input is keys again.
  {
    InputDecoder d;
    Decode(d, Cat({{T::Begin()}, Chars(U"d")}), t0);
    d.Drop(t0);
    EXPECT_EQ(Decode(d, Chars(U"a"), t0 + std::chrono::milliseconds(10)), std::vector<std::string>{});
    EXPECT_EQ(Decode(d, Chars(U"p"), t0 + InputDecoder::kLostEndWait + std::chrono::milliseconds(20)),
              std::vector<std::string>{"Rune[p]"});
  }
  // A paste nobody dropped waits for its end however slowly it comes.
  {
    InputDecoder d;
    Decode(d, Cat({{T::Begin()}, Chars(U"d")}), t0);
    EXPECT_EQ(Decode(d, Cat({Chars(U"\r"), {T::End()}}), t0 + std::chrono::seconds(5)),
              std::vector<std::string>{"paste:d\n"});
  }
}

}  // namespace
}  // namespace tarnwig::tui
