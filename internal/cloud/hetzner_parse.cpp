/*
 * Turns the JSON that the cloud's command-line tool prints into the program's server, price, key,
 * image, region and offer models. The server list is read by a hand-written single-pass Scanner
 * that keeps only the fields ReadServer wants. The other lists go through the nlohmann DOM via
 * ParseArray, and the Field/Str/Int/Num/Gross helpers turn missing or mistyped values into empty,
 * zero or nullopt instead of failing. ServerToBox then joins a parsed Server with the type price
 * map and an SSH-user callback into a Box, using ParseRFC3339 for its creation time. Server-name
 * checks and public-key normalising and fingerprinting sit at the end.
 */
#include "internal/cloud/hetzner_parse.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/cloud/provider.hpp"
#include "internal/cloud/sha256.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/base64.hpp"

namespace tarnwig::cloud::hetzner {
namespace {

using nlohmann::json;

// Returns the member, or a static null when j is not an object or lacks the key. Callers can chain
// lookups without checks, and the reference stays valid because the null lives for the whole
// program.
const json& Field(const json& j, const char* key) {
  static const json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}
// Gives an empty string when the member is missing or not a string, so {"name":5} reads as "".
std::string Str(const json& j, const char* key) {
  const json& v = Field(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}
// Integers pass through, and unsigned values above INT64_MAX give 0 instead of wrapping. Floats
// truncate toward zero, so 2.9 gives 2 and -2.9 gives -2. Non-finite floats and magnitudes of 9e18
// or more give 0, which keeps the cast inside the int64 range of about 9.22e18.
std::int64_t Int(const json& j, const char* key) {
  const json& v = Field(j, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<std::int64_t>(d) : 0;
  }
  return 0;
}
// Any JSON number kind is returned as a double, and a non-finite value reads as 0.
double Num(const json& j, const char* key) {
  const json& v = Field(j, key);
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  return std::isfinite(d) ? d : 0;
}
// "gross" prices are decimals written as text; a plain number is taken too.
std::optional<double> Gross(const json& price) {
  // A missing price object or "gross" key reaches here as the static null, which is neither a
  // number nor a string, so the result is nullopt.
  const json& g = Field(price, "gross");
  if (g.is_number()) {
    double d = g.get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  }
  if (!g.is_string()) return std::nullopt;
  const auto& s = g.get_ref<const std::string&>();
  double d = 0;
  // from_chars ignores the locale, and the whole string must be consumed. "4.5100" gives 4.51,
  // while "4,51" or "4.51 " give nullopt.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Parses without exceptions, and a failed parse comes back as a discarded value. A top-level null
// counts as an empty list. Any other non-array is named by its type, e.g. "expected a JSON array,
// got object".
Result<json> ParseArray(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Only zero-length text gets "empty output"; whitespace-only text is "invalid JSON".
  if (j.is_discarded()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  if (j.is_null()) return json::array();
  if (!j.is_array()) return Fail(std::string("expected a JSON array, got ") + j.type_name());
  return j;
}

// A validating single-pass reader of the server list. nlohmann's DOM builds a map node per
// object of every server (prices, image, protection ...) and then frees them all again, which
// dominates the time of a large list; this reader keeps only the fields a box needs and
// skips the rest without allocating. It accepts exactly the JSON nlohmann accepts (strict
// RFC 8259, UTF-8 checked, number overflow rejected), so good and bad input read as before.
class Scanner {
 public:
  // kind says which member holds the value: i for negative integers, u for non-negative integers,
  // d for everything else, including integers too large for either.
  struct Number {
    enum Kind { kInt, kUnsigned, kFloat } kind = kInt;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
  };

  // p_ is the cursor that every reader advances, and end_ stays fixed.
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;  // a UTF-8 byte order mark is allowed
  }

  // Skips only the four whitespace characters RFC 8259 allows.
  void Ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool AtEnd() const { return p_ == end_; }
  // At the end Peek returns '\0', which starts no token, so every reader that inspects it fails
  // there.
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }
  bool Eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // A string at the cursor; the view points into the input, or into scratch_ when the
  // string has escapes (valid until the next string read).
  bool String(std::string_view& out) {
    if (!Eat('"')) return false;
    const char* start = p_;
    for (;;) {
      // Stops at the first quote, backslash, control byte or byte of 0x80 or more, or at the end.
      SkipPlain();
      if (p_ == end_) return false;
      switch (kClass[static_cast<unsigned char>(*p_)]) {
        case kQuote:
          // No escape was met, so the view points straight into the input and nothing is copied.
          out = std::string_view(start, static_cast<size_t>(p_ - start));
          ++p_;
          return true;
        case kMultiByte:
          if (!MultiByte()) return false;
          break;
        case kBackslash:
          // The plain prefix is already checked and only needs copying; Escaped decodes the rest
          // into scratch_ after it.
          scratch_.assign(start, p_);
          return Escaped(out);
        default:
          return false;  // control characters must be escaped
      }
    }
  }

  // A number at the cursor. Without out, only checked (an overflowing float is an error).
  bool ReadNumber(Number* out) {
    const char* start = p_;
    // After an optional '-', a lone '0' may not take more digits. "01" stops after the '0', and
    // the caller then fails on the '1' it does not expect.
    Eat('-');
    if (Peek() < '0' || Peek() > '9') return false;
    if (!Eat('0')) Digits();
    bool isFloat = false, exponent = false;
    if (Eat('.')) {
      if (!Digits()) return false;
      isFloat = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!Eat('+')) Eat('-');
      if (!Digits()) return false;
      isFloat = exponent = true;
    }
    // Without an exponent a short number is below 1e300 and cannot overflow.
    if (!out && !exponent && p_ - start < 300) return true;
    // When out is null, the number still goes into this local Number, so a long or
    // exponent-carrying number is converted and its overflow found.
    Number scratch;
    Number& n = out ? *out : scratch;
    // Integers are tried exactly: negative ones as int64, others as uint64. Values out of range
    // fall through to the double path, so 18446744073709551616 becomes kFloat
    // 1.8446744073709552e19.
    if (!isFloat) {
      if (*start == '-') {
        auto [end, ec] = std::from_chars(start, p_, n.i);
        if (ec == std::errc() && end == p_) {
          n.kind = Number::kInt;
          return true;
        }
      } else {
        auto [end, ec] = std::from_chars(start, p_, n.u);
        if (ec == std::errc() && end == p_) {
          n.kind = Number::kUnsigned;
          return true;
        }
      }
    }
    n.kind = Number::kFloat;
    auto [end, ec] = std::from_chars(start, p_, n.d);
    if (ec == std::errc::result_out_of_range) {
      // Overflow or underflow: strtod tells which (in the C locale, whatever the program's is).
      static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
      // strtod_l returns HUGE_VAL on overflow, which the isfinite test below rejects. On underflow
      // it returns a tiny or zero value, which is accepted. The C locale object is created once
      // and kept.
      n.d = strtod_l(std::string(start, p_).c_str(), nullptr, c);
    } else if (ec != std::errc() || end != p_) {
      return false;
    }
    return std::isfinite(n.d);
  }

  // Any value, at any depth, without recursion.
  bool SkipValue() {
    // The closer stack is shared and cleared on entry, so SkipValue must not be called while
    // another SkipValue is running. Nesting depth is limited only by memory, not by the call
    // stack.
    stack_.clear();
    for (;;) {
      Ws();
      switch (Peek()) {
        case '"':
          if (!SkipString()) return false;
          break;
        case '{':
          ++p_;
          Ws();
          // An empty container is already a whole value, so it goes straight to the closing loop.
          if (Eat('}')) break;
          stack_.push_back('}');
          if (!KeyColon()) return false;
          // After the first key and its colon, the loop goes back to read that member's value.
          continue;
        case '[':
          ++p_;
          Ws();
          if (Eat(']')) break;
          stack_.push_back(']');
          continue;
        case 't':
          if (!Word("true")) return false;
          break;
        case 'f':
          if (!Word("false")) return false;
          break;
        case 'n':
          if (!Word("null")) return false;
          break;
        // Anything else, including '\0' at the end, must parse as a number or the skip fails.
        default:
          if (!ReadNumber(nullptr)) return false;
      }
      // After a value: close what ends here, or go on to the next member.
      for (;;) {
        if (stack_.empty()) return true;
        Ws();
        // Only the innermost container's closer is accepted, so [1} is rejected.
        if (Eat(stack_.back())) {
          stack_.pop_back();
          continue;
        }
        if (!Eat(',')) return false;
        // Inside an object a comma must be followed by a key and colon, so a trailing comma fails.
        // In an array the next pass fails on ']' as a number.
        if (stack_.back() == '}' && (Ws(), !KeyColon())) return false;
        break;
      }
    }
  }

  bool Word(std::string_view w) {
    // Does not look past the word: for "truex" the 'x' is left for the caller, which fails on it.
    if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // The members of the object at the cursor; onKey(key) reads the value.
  template <typename F>
  bool Members(F&& onKey) {
    // onKey must consume exactly one value and return false on malformed input. An escaped key
    // lives in scratch_, so onKey must compare it before reading any string value.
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

  // Field readers: a value of another type counts as absent (and still has to be valid).
  bool Str(std::string& out) {
    // The field is cleared first, so a non-string value such as null leaves it empty, even when an
    // earlier duplicate key had set it.
    out.clear();
    if (Peek() != '"') return SkipValue();
    std::string_view v;
    if (!String(v)) return false;
    out.assign(v);
    return true;
  }
  // Uses the same conversion rules as the DOM Int above, so both parsers give the same numbers.
  // Non-finite floats never get here because ReadNumber rejects them.
  bool Int(std::int64_t& out) {
    out = 0;
    Number n;
    // A value that is not a number is skipped as absent rather than failing, though SkipValue
    // still checks it.
    if (!IsNumberStart()) return SkipValue();
    if (!ReadNumber(&n)) return false;
    switch (n.kind) {
      case Number::kInt:
        out = n.i;
        break;
      case Number::kUnsigned:
        out = n.u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(n.u);
        break;
      case Number::kFloat:
        out = std::fabs(n.d) < 9e18 ? static_cast<std::int64_t>(n.d) : 0;
        break;
    }
    return true;
  }
  // Integer kinds become doubles, and uint64 values above 2^53 round to the nearest double.
  bool Num(double& out) {
    out = 0;
    Number n;
    if (!IsNumberStart()) return SkipValue();
    if (!ReadNumber(&n)) return false;
    out = n.kind == Number::kInt ? static_cast<double>(n.i)
          : n.kind == Number::kUnsigned ? static_cast<double>(n.u)
                                        : n.d;
    return true;
  }
  // An object field: reset() clears what it holds, onKey reads its members.
  template <typename R, typename F>
  bool Object(R&& reset, F&& onKey) {
    // reset runs even when the value is not an object, so "image": null clears an image set by an
    // earlier duplicate key.
    reset();
    return Peek() == '{' ? Members(onKey) : SkipValue();
  }

 private:
  enum : unsigned char { kPlain, kQuote, kBackslash, kControl, kMultiByte };
  // Sorts each byte value: 0x00 to 0x1F are control, 0x80 to 0xFF are multi-byte lead or
  // continuation, and only the quote and backslash are special among the rest. Every other byte is
  // plain.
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
    // Per byte, (x - 1) & ~x has its high bit set when x is zero, and x is zero where v held a
    // quote or a backslash. v - 0x20 sets the high bit for bytes below 0x20, and v itself for
    // bytes of 0x80 and up. Borrows only add bits above the lowest special byte, so the loop may
    // stop early but never skips one. memcpy avoids an unaligned load.
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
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
  // Returns whether at least one digit was consumed.
  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }
  // Reads an object key and its colon for SkipValue, where the key's text is not needed.
  bool KeyColon() {
    if (!SkipString()) return false;
    Ws();
    return Eat(':');
  }
  bool SkipString() {
    std::string_view ignored;
    return String(ignored);
  }

  // One well-formed UTF-8 sequence of two to four bytes (no overlongs, surrogates or > U+10FFFF).
  bool MultiByte() {
    auto b = [&](ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
    auto cont = [&](ptrdiff_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
      // The end is checked before reading, so a sequence cut off by the end of input fails rather
      // than reading past it.
      return p_ + k < end_ && b(k) >= lo && b(k) <= hi;
    };
    unsigned c = b(0);
    int len;
    bool ok;
    // The lead bytes C0, C1 and F5 to FF fall to the else branch, as do stray continuation bytes.
    // A lead of E0 needs a second byte of A0 or more, which rules out overlongs. ED allows at most
    // 9F, which rules out surrogates. F0 needs 90 or more, and F4 allows at most 8F, capping at
    // U+10FFFF. "\xC3\xA9" passes with len 2.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, ok = cont(1);
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      ok = (c == 0xE0 ? cont(1, 0xA0) : c == 0xED ? cont(1, 0x80, 0x9F) : cont(1)) && cont(2);
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      ok = (c == 0xF0 ? cont(1, 0x90) : c == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1)) && cont(2) && cont(3);
    } else {
      return false;
    }
    if (ok) p_ += len;
    return ok;
  }

  // Reads exactly four hex digits of either case, e.g. "00e9" gives 0xE9. On failure p_ has moved,
  // but the caller fails anyway.
  bool Hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = *p_++;
      unsigned v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
      if (v == 16) return false;
      out = out * 16 + v;
    }
    return true;
  }

  // Writes cp as one to four UTF-8 bytes: 0xE9 becomes C3 A9. Callers pass at most 0x10FFFF, the
  // largest value a surrogate pair can make.
  void Utf8(unsigned cp) {
    if (cp < 0x80) {
      scratch_ += static_cast<char>(cp);
    } else if (cp < 0x800) {
      scratch_ += static_cast<char>(0xC0 | (cp >> 6));
      scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      scratch_ += static_cast<char>(0xE0 | (cp >> 12));
      scratch_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      scratch_ += static_cast<char>(0xF0 | (cp >> 18));
      scratch_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      scratch_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      scratch_ += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The rest of a string from its first backslash on, decoded into scratch_.
  bool Escaped(std::string_view& out) {
    // Sorts bytes like String but copies each one into scratch_, after the prefix String already
    // stored.
    for (;;) {
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      switch (kClass[c]) {
        case kPlain:
          scratch_ += *p_++;
          break;
        case kQuote:
          ++p_;
          out = scratch_;
          return true;
        case kMultiByte: {
          const char* start = p_;
          if (!MultiByte()) return false;
          scratch_.append(start, p_);
          break;
        }
        case kControl:
          return false;
        case kBackslash: {
          if (++p_ == end_) return false;
          char e = *p_++;
          switch (e) {
            case '"': case '\\': case '/': scratch_ += e; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': {
              unsigned cp;
              if (!Hex4(cp)) return false;
              if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate must follow a high one
              if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned lo;
                if (!Eat('\\') || !Eat('u') || !Hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              }
              Utf8(cp);
              break;
            }
            default:
              return false;
          }
          break;
        }
      }
    }
  }

  const char* p_;
  const char* end_;
  // Reused for every escaped string, so its capacity carries over from read to read.
  std::string scratch_;
  std::string stack_;  // closers of the containers SkipValue is inside
};

// The members of one listed server. A repeated key replaces what the earlier one gave.
bool ReadServer(Scanner& sc, Server& s) {
  // Each known key fills its field, and unknown keys are skipped but still checked. A false return
  // means malformed JSON and stops the whole list.
  return sc.Members([&](std::string_view key) {
    if (key == "id") return sc.Int(s.id);
    if (key == "name") return sc.Str(s.name);
    if (key == "status") return sc.Str(s.status);
    if (key == "created") return sc.Str(s.created);
    if (key == "public_net") {
      // Both levels clear ipv4, so a public_net with no ipv4 object, or an ipv4 that is null,
      // leaves the address empty.
      return sc.Object([&] { s.ipv4.clear(); },
                       [&](std::string_view k) {
                         if (k != "ipv4") return sc.SkipValue();
                         return sc.Object([&] { s.ipv4.clear(); },
                                          [&](std::string_view k2) { return k2 == "ip" ? sc.Str(s.ipv4) : sc.SkipValue(); });
                       });
    }
    if (key == "server_type") {
      return sc.Object(
          [&] {
            s.typeName.clear();
            s.cores = 0;
            s.memory = 0;
          },
          [&](std::string_view k) {
            if (k == "name") return sc.Str(s.typeName);
            if (k == "cores") return sc.Int(s.cores);
            if (k == "memory") return sc.Num(s.memory);
            return sc.SkipValue();
          });
    }
    if (key == "datacenter") {
      // The same reset runs at the datacenter level and at its nested location level.
      auto resetLocation = [&] {
        s.location.clear();
        s.city.clear();
      };
      return sc.Object(resetLocation, [&](std::string_view k) {
        if (k != "location") return sc.SkipValue();
        return sc.Object(resetLocation, [&](std::string_view k2) {
          if (k2 == "name") return sc.Str(s.location);
          if (k2 == "city") return sc.Str(s.city);
          return sc.SkipValue();
        });
      });
    }
    if (key == "image") {
      return sc.Object([&] { s.image.clear(); },
                       [&](std::string_view k) { return k == "name" ? sc.Str(s.image) : sc.SkipValue(); });
    }
    if (key == "labels") {
      return sc.Object([&] { s.managedBy.clear(); },
                       [&](std::string_view k) { return k == kManagedByKey ? sc.Str(s.managedBy) : sc.SkipValue(); });
    }
    return sc.SkipValue();
  });
}

}  // namespace

// Gives the same results and messages as ParseArray does for other input: "empty output" only for
// zero-length text, a null top level as an empty list, and other non-arrays named by type.
Result<std::vector<Server>> ParseServers(std::string_view text) {
  Scanner sc(text);
  sc.Ws();
  if (sc.AtEnd()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  std::vector<Server> out;
  const char first = sc.Peek();
  if (first != '[') {
    // The first character names the top-level type. The value is still checked in full, so
    // malformed input reports "invalid JSON" rather than a type.
    const char* type = first == '{'                   ? "object"
                       : first == '"'                 ? "string"
                       : first == 't' || first == 'f' ? "boolean"
                       : first == 'n'                 ? "null"
                                                      : "number";
    if (!sc.SkipValue() || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
    if (first == 'n') return out;
    return Fail(std::string("expected a JSON array, got ") + type);
  }
  sc.Eat('[');
  sc.Ws();
  bool ok = true;
  if (!sc.Eat(']')) {
    for (;;) {
      sc.Ws();
      // Elements that are not objects are checked and dropped, like the is_object filters in the
      // DOM parsers.
      if (sc.Peek() == '{') {
        Server s;
        if (!(ok = ReadServer(sc, s))) break;
        out.push_back(std::move(s));
      } else if (!(ok = sc.SkipValue())) {
        break;
      }
      sc.Ws();
      if (sc.Eat(']')) break;
      if (!(ok = sc.Eat(','))) break;
    }
  }
  // Anything but whitespace after the closing bracket fails the whole parse.
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  return out;
}

// For each type, keeps a (location, monthly gross) pair for every price entry whose gross parses.
// Types with no usable price are left out, and a repeated type name replaces the earlier one.
Result<std::map<std::string, hetznerTypePrices>> ParseTypePrices(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::map<std::string, hetznerTypePrices> out;
  for (const json& t : *j) {
    const json& prices = Field(t, "prices");
    if (!prices.is_array() || prices.empty()) continue;
    hetznerTypePrices p;
    for (const json& e : prices) {
      if (auto g = Gross(Field(e, "price_monthly"))) p.monthly.emplace_back(Str(e, "location"), *g);
    }
    if (!p.monthly.empty()) out[Str(t, "name")] = std::move(p);
  }
  return out;
}

// Entries that are not objects are skipped, and missing fields come out as empty strings.
Result<std::vector<SSHKey>> ParseSSHKeys(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<SSHKey> out;
  for (const json& e : *j) {
    if (e.is_object()) out.push_back({Str(e, "name"), Str(e, "public_key")});
  }
  return out;
}

// Entries that are not objects are skipped. A missing or non-numeric id is 0, and missing strings
// are empty.
Result<std::vector<hetznerImage>> ParseImages(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<hetznerImage> out;
  for (const json& e : *j) {
    if (e.is_object()) out.push_back({Int(e, "id"), Str(e, "name"), Str(e, "architecture")});
  }
  return out;
}

// Each location object becomes a Region; a missing latitude or longitude is 0.
Result<std::vector<models::Region>> ParseLocations(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<models::Region> out;
  for (const json& e : *j) {
    if (!e.is_object()) continue;
    models::Region r;
    r.ID = Str(e, "name");
    r.Cloud = models::kCloudHetzner;
    r.Name = Str(e, "description");
    r.GeoCity = Str(e, "city");
    r.Latitude = Num(e, "latitude");
    r.Longitude = Num(e, "longitude");
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<models::Offer>> ParseOffers(std::string_view text, const std::string& location,
                                               const models::Region& region) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  // Locations are compared in lowercase, and the first price entry that matches is used.
  const std::string want = platform::Lower(location);
  std::vector<models::Offer> out;
  for (const json& t : *j) {
    const json& prices = Field(t, "prices");
    if (!prices.is_array()) continue;
    const json* entry = nullptr;
    for (const json& p : prices) {
      if (platform::Lower(Str(p, "location")) == want) {
        entry = &p;
        break;
      }
    }
    if (!entry) continue;  // not sold there
    models::Offer o;
    o.Cloud = models::kCloudHetzner;
    o.Region = region;
    o.ProviderSKU = Str(t, "name");
    o.VCPU = Int(t, "cores");
    // An architecture containing "arm" in any case maps to ARM; any other value, or none, maps to
    // x86.
    o.Arch = platform::Lower(Str(t, "architecture")).find("arm") != std::string::npos ? models::kArchARM : models::kArchX86;
    // Only a cpu_type of exactly "shared" in any case is shared; a missing or other value counts
    // as dedicated.
    o.Perf = platform::Lower(Str(t, "cpu_type")) == "shared" ? models::kPerfShared : models::kPerfDedicated;
    o.RAMGb = Num(t, "memory");
    o.DiskType = models::kDiskSSD;
    o.DiskGb = static_cast<double>(Int(t, "disk"));
    // A missing or unparseable hourly gross price becomes 0.
    o.PricePerHour = Gross(Field(*entry, "price_hourly")).value_or(0);
    out.push_back(std::move(o));
  }
  return out;
}

models::Box ServerToBox(const Server& s, const std::map<std::string, hetznerTypePrices>& prices,
                        const std::function<std::string(const std::string&)>& sshUser, models::TimePoint now) {
  models::Box b;
  b.ID = std::to_string(s.id);
  b.Name = s.name;
  b.Cloud = models::kCloudHetzner;
  b.Region.ID = s.location;
  b.Region.Cloud = models::kCloudHetzner;
  b.Region.Name = s.city;
  // Only "running" is powered on. Every other status is powered off, and unknown names map to
  // kStateUnknown.
  if (s.status == "running") {
    b.State = models::kStateRunning;
    b.PowerState = models::kPowerOn;
  } else {
    b.PowerState = models::kPowerOff;
    b.State = s.status == "off"            ? models::kStateStopped
              : s.status == "deleting"     ? models::kStateDeleting
              : s.status == "initializing" ? models::kStateCreating
                                           : models::kStateUnknown;
  }
  // A missing or malformed timestamp leaves a value-initialised TimePoint.
  b.CreatedAt = ParseRFC3339(s.created).value_or(models::TimePoint{});
  b.LastUpdatedAt = now;
  b.PublicIP = s.ipv4;
  b.OSFamily = s.image.empty() ? "linux" : inferOSFamilyFromLabel(s.image);
  b.OSName = s.image;
  // An SSH user is set only on servers labelled with kManagedByValue. The callback's answer is
  // used when there is an image and a callback, and "root" otherwise or when the answer is empty.
  if (s.managedBy == kManagedByValue) {
    std::string user = s.image.empty() || !sshUser ? std::string() : sshUser(s.image);
    b.SSHUser = user.empty() ? "root" : user;
  }
  b.VCPU = s.cores;
  b.RAMGb = s.memory;
  b.VMSize = s.typeName;
  // CostPerMonth is set only when the type name appears in the price map.
  if (auto it = prices.find(s.typeName); it != prices.end()) b.CostPerMonth = it->second.For(s.location);
  return b;
}

std::optional<models::TimePoint> ParseRFC3339(std::string_view t) {
  // Reads exactly len characters at pos as an int, and fails if they run past the end or are not
  // fully consumed.
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > t.size()) return false;
    auto [p, ec] = std::from_chars(t.data() + pos, t.data() + pos + len, out);
    return ec == std::errc() && p == t.data() + pos + len;
  };
  int Y, M, D, h, m, s;
  // The date and time sit at fixed places, YYYY-MM-DD then T, t or space, then hh:mm:ss, so at
  // least 20 characters are needed, counting the zone.
  if (t.size() < 20 || !num(0, 4, Y) || t[4] != '-' || !num(5, 2, M) || t[7] != '-' || !num(8, 2, D) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !num(11, 2, h) || t[13] != ':' || !num(14, 2, m) ||
      t[16] != ':' || !num(17, 2, s))
    return std::nullopt;
  size_t i = 19;
  std::chrono::nanoseconds frac{0};
  if (i < t.size() && t[i] == '.') {
    size_t start = ++i;
    // scale starts at 1e8, so the first digit is tenths: ".25" gives 2*1e8 + 5*1e7 = 250000000 ns.
    // Past the ninth digit scale is 0 and further digits add nothing.
    long long scale = 100000000, ns = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ns += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = std::chrono::nanoseconds(ns);
  }
  int offset = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    // The offset must be exactly +hh:mm or -hh:mm, with the colon.
    if (!num(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !num(i + 4, 2, om)) return std::nullopt;
    // Local time minus the offset gives UTC: with "+02:00" the offset is 120, so 10:00 local
    // becomes 08:00.
    offset = (t[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  // ymd.ok() checks month and day lengths, leap years included. A second of 60 is let through and
  // simply rolls into the next minute.
  if (!ymd.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) +
            std::chrono::seconds(s) - std::chrono::minutes(offset);
  // time_point_cast truncates any fraction finer than TimePoint's own precision.
  return std::chrono::time_point_cast<models::TimePoint::duration>(tp + frac);
}

bool ValidServerName(std::string_view name) {
  // Accepts 1 to 63 characters of ASCII letters, digits, '-' and '.', not starting with '-' or
  // '.'.
  if (name.empty() || name.size() > 63 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {
// Trims the key and splits it at the first space or tab into type and body, ignoring any trailing
// comment. "ssh-ed25519 AAAA comment" gives ("ssh-ed25519", "AAAA"). Text with no inner whitespace
// gives an empty pair.
std::pair<std::string_view, std::string_view> KeyParts(std::string_view key) {
  key = platform::Trim(key);
  auto sp = key.find_first_of(" \t");
  if (sp == std::string_view::npos) return {};
  std::string_view type = key.substr(0, sp);
  std::string_view rest = platform::Trim(key.substr(sp));
  // With no second separator, find returns npos and the whole rest becomes the body.
  auto end = rest.find_first_of(" \t");
  std::string_view body = rest.substr(0, end);
  if (type.empty() || body.empty()) return {};
  return {type, body};
}

}  // namespace

// Gives "type body" with a single space and no comment, or an empty string when the key cannot be
// split.
std::string NormalizePublicKey(std::string_view key) {
  auto [type, body] = KeyParts(key);
  if (type.empty()) return {};
  return std::string(type) + " " + std::string(body);
}

std::string PublicKeyFingerprintHex(std::string_view key) {
  auto [type, body] = KeyParts(key);
  // An unsplittable key gives an empty body, and an empty or undecodable body gives an empty
  // result.
  std::string blob = platform::Base64Decode(body).value_or("");
  if (blob.empty()) return {};
  auto digest = Sha256(blob);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two lowercase hex digits, high nibble first.
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace tarnwig::cloud::hetzner
