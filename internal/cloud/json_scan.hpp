// The single-pass JSON scanner an adapter uses where a tool's list is too long for a DOM.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwig::cloud::json {

// The JSON type of the value that begins with c, for the readers' shape errors.
constexpr const char* KindAt(char c) {
  return c == '{'               ? "object"
         : c == '['             ? "array"
         : c == '"'             ? "string"
         : c == 't' || c == 'f' ? "boolean"
         : c == 'n'             ? "null"
                                : "number";
}

// key == literal with the length known when compiling, so the compare is a few inline
// loads instead of a library call: object keys are compared millions of times in a long list.
template <std::size_t N>
inline bool Is(std::string_view key, const char (&literal)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

// A validating single-pass JSON reader for long lists. nlohmann's DOM builds a map node per
// object of every element and then frees them all again, which dominates the time of a large
// list; with this reader an adapter keeps only the fields it needs and skips the rest without
// allocating. It accepts exactly the JSON nlohmann accepts (strict
// RFC 8259, UTF-8 checked, number overflow rejected), so good and bad input read as before.
class Scanner {
 public:
  struct Number {
    enum Kind { kInt, kUnsigned, kFloat } kind = kInt;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
  };

  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;  // a UTF-8 byte order mark is allowed
  }

  void Ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool AtEnd() const { return p_ == end_; }
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool Eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A string at the cursor; the view points into the input, or into scratch_ when the
  // string has escapes (valid until the next string read).
  bool String(std::string_view& out) {
#ifdef __SSE2__
    // Most keys and values are short and plain: their closing quote is among the next
    // 32 bytes with nothing special before it, which is settled here, inline.
    if (end_ - p_ > 32 && *p_ == '"') {
      for (int at = 1; at <= 17; at += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at));
        unsigned quote = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
        unsigned special = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))));
        if (special & (quote ? (quote & -quote) - 1 : 0xFFFFu)) break;  // escape, control or UTF-8
        if (quote) {
          auto len = static_cast<std::size_t>(at - 1 + __builtin_ctz(quote));
          out = std::string_view(p_ + 1, len);
          p_ += len + 2;
          return true;
        }
      }
    }
#endif
    return LongString(out);
  }

  // A number at the cursor. Without out, only checked (an overflowing float is an error).
  bool ReadNumber(Number* out);

  // Any value, at any depth, without recursion.
  bool SkipValue();

  bool Word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // The members of the object at the cursor; onKey(key) reads the value.
  template <typename F>
  bool Members(F&& onKey) {
    if (!Eat('{')) return false;
    Ws();
    if (Eat('}')) return true;
    for (;;) {
      std::string_view key;
      Ws();
      if (!String(key)) return false;
      Ws();
      if (!Eat(':')) return false;
      Ws();
      if (!onKey(key)) return false;
      Ws();
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }

  // The elements of the array at the cursor; onElement() or onElement(index) reads each.
  template <typename F>
  bool Elements(F&& onElement) {
    if (!Eat('[')) return false;
    Ws();
    if (Eat(']')) return true;
    for (std::size_t i = 0;; ++i) {
      Ws();
      if constexpr (std::is_invocable_v<F&, std::size_t>) {
        if (!onElement(i)) return false;
      } else {
        if (!onElement()) return false;
      }
      Ws();
      if (Eat(']')) return true;
      if (!Eat(',')) return false;
    }
  }

  // Field readers: a value of another type counts as absent (and still has to be valid).
  bool Str(std::string& out);
  // An array field read by Elements.
  template <typename F>
  bool Array(F&& onElement) {
    return Peek() == '[' ? Elements(onElement) : SkipValue();
  }
  // A list of texts; its other elements are skipped. out is cleared first.
  bool Strings(std::vector<std::string>& out);
  bool Int(std::int64_t& out);
  bool Num(double& out);
  // An object field: reset() clears what it holds, onKey reads its members.
  template <typename R, typename F>
  bool Object(R&& reset, F&& onKey) {
    reset();
    return Peek() == '{' ? Members(onKey) : SkipValue();
  }

 private:
  enum : unsigned char { kPlain, kQuote, kBackslash, kControl, kMultiByte };
  static constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kControl;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kMultiByte;
    t['"'] = kQuote;
    t['\\'] = kBackslash;
    return t;
  }();

  // Past plain string bytes, eight at a time while none of them is a quote, a backslash,
  // a control character or part of a multi-byte character.
  void SkipPlain() {
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
#ifdef __SSE2__
    // Sixteen at a time: a signed "below 0x20" catches control and multi-byte bytes alike.
    const __m128i quote16 = _mm_set1_epi8('"'), backslash16 = _mm_set1_epi8('\\'), space16 = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, backslash16)),
                                     _mm_cmplt_epi8(v, space16));
      if (int mask = _mm_movemask_epi8(special)) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    while (end_ - p_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p_, 8);
      std::uint64_t quote = v ^ (ones * '"'), backslash = v ^ (ones * '\\');
      std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (v - ones * 0x20) | v;
      if (special & high) break;
      p_ += 8;
    }
    while (p_ < end_ && kClass[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
  }

  bool IsNumberStart() const {
    char c = Peek();
    return c == '-' || (c >= '0' && c <= '9');
  }
  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }
  bool SkipNumber();
  bool KeyColon() {
    if (!SkipString()) return false;
    Ws();
    return Eat(':');
  }
  bool SkipString() {
    std::string_view ignored;
    return String(ignored);
  }

  // String's general case: escapes, multi-byte characters, long strings.
  bool LongString(std::string_view& out);

  // One well-formed UTF-8 sequence of two to four bytes (no overlongs, surrogates or > U+10FFFF).
  bool MultiByte();

  bool Hex4(unsigned& out);

  void Utf8(unsigned cp);

  // The rest of a string from its first backslash on, decoded into scratch_.
  bool Escaped(std::string_view& out);

  const char* p_;
  const char* end_;
  std::string scratch_;
  std::string stack_;  // closers of the containers SkipValue is inside
};

}  // namespace tarnwig::cloud::json
