/*
 * Reads JSON in one pass: strings, numbers, whole values skipped at any depth, and typed fields
 * read into caller variables. A string without a backslash comes back as a view into the input. At
 * the first backslash, LongString copies the preceding bytes into scratch_ and Escaped decodes the
 * rest there, so that view lasts only until the next string is read. ReadNumber parses for Int and
 * Num and, given no output, checks the numbers SkipNumber cannot settle alone. SkipValue keeps the
 * closers it still expects in stack_ instead of recursing, and the field readers fall back to it
 * for a value of the wrong type.
 */
#include "internal/cloud/json_scan.hpp"

#include <clocale>
#include <cstdlib>

#include <charconv>
#include <cmath>
#include <cstddef>

namespace tarnwig::cloud::json {

// SkipPlain stops at the first quote, backslash, control or multi-byte byte, and that byte's class
// picks the next step. Because SkipPlain passes every plain byte, the default case only meets
// control characters.
bool Scanner::LongString(std::string_view& out) {
  if (!Eat('"')) return false;
  const char* start = p_;
  for (;;) {
    SkipPlain();
    if (p_ == end_) return false;
    switch (kClass[static_cast<unsigned char>(*p_)]) {
      case kQuote:
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      case kMultiByte:
        if (!MultiByte()) return false;
        break;
      // From here on the string is decoded into scratch_, starting with the plain bytes already
      // passed.
      case kBackslash: scratch_.assign(start, p_); return Escaped(out);
      default: return false;  // control characters must be escaped
    }
  }
}

bool Scanner::ReadNumber(Number* out) {
  const char* start = p_;
  // The grammar is strict. "01" stops after the 0 and leaves the 1 for the caller to refuse, "1."
  // fails for lack of fraction digits, and the exponent sign is optional.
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
  Number scratch;
  Number& n = out ? *out : scratch;
  // A negative integer tries the signed type and any other the unsigned one. One too large for
  // both, such as 18446744073709551616, falls through and is read as a float.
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
  // from_chars reports out_of_range for both 1e400 and 1e-400. strtod_l returns infinity for the
  // first and a tiny or zero value for the second, so the isfinite check refuses only overflow.
  // The C locale is created once, on the first out-of-range number.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: strtod tells which (in the C locale, whatever the program's is).
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    n.d = strtod_l(std::string(start, p_).c_str(), nullptr, c);
  } else if (ec != std::errc() || end != p_) {
    return false;
  }
  return std::isfinite(n.d);
}

// A number only checked: the common shapes here, anything with an exponent or of 300
// characters or more through ReadNumber, which knows about overflow.
inline bool Scanner::SkipNumber() {
  // Works on a copy of the cursor, so p_ is unchanged on failure and ReadNumber starts from the
  // number's first character.
  const char* q = p_;
  if (q < end_ && *q == '-') ++q;
  if (q == end_ || *q < '0' || *q > '9') return false;
  if (*q == '0') {
    ++q;
  } else {
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
  }
  if (q < end_ && *q == '.') {
    const char* digits = ++q;
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
    if (q == digits) return false;
  }
  // For example, a 400-digit integer reaches ReadNumber, is too large for the unsigned read,
  // overflows as a float and is refused.
  if ((q < end_ && (*q == 'e' || *q == 'E')) || q - p_ >= 300) return ReadNumber(nullptr);
  p_ = q;
  return true;
}

bool Scanner::SkipValue() {
  // stack_ is cleared rather than rebuilt, so its storage is reused across calls.
  stack_.clear();
  for (;;) {
    Ws();
    // Peek gives '\0' at the end of input, which falls to the number branch and fails there, so
    // empty input is refused.
    switch (Peek()) {
      case '"':
        if (!SkipString()) return false;
        break;
      case '{':
        ++p_;
        Ws();
        // An empty object or array is already a complete value, so it goes straight to the closing
        // loop below.
        if (Eat('}')) break;
        stack_.push_back('}');
        if (!KeyColon()) return false;
        // With '}' pushed and the first key and colon read, the next pass of the loop reads that
        // member's value.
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
      default:
        if (!SkipNumber()) return false;
    }
    // After a value: close what ends here, or go on to the next member.
    for (;;) {
      // An empty stack means the outermost value is finished; any trailing text is left for the
      // caller to check.
      if (stack_.empty()) return true;
      Ws();
      // Closing one container completes a value of the one around it, so for input like "[[1]]"
      // the loop keeps closing as far as the input allows.
      if (Eat(stack_.back())) {
        stack_.pop_back();
        continue;
      }
      if (!Eat(',')) return false;
      // A trailing comma fails here inside an object, because a key must follow. Inside an array
      // it fails on the next pass, where ']' is not a value.
      if (stack_.back() == '}' && (Ws(), !KeyColon())) return false;
      break;
    }
  }
}

bool Scanner::Str(std::string& out) {
  out.clear();
  // A value of another type is skipped but still validated. out stays empty, and the call succeeds
  // only if that value is well-formed.
  if (Peek() != '"') return SkipValue();
  std::string_view v;
  if (!String(v)) return false;
  out.assign(v);
  return true;
}

bool Scanner::Strings(std::vector<std::string>& out) {
  out.clear();
  // Elements that are not strings are skipped. Strings read before a later failure stay in out.
  return Array([&] {
    if (Peek() != '"') return SkipValue();
    std::string_view v;
    if (!String(v)) return false;
    out.emplace_back(v);
    return true;
  });
}

bool Scanner::Int(std::int64_t& out) {
  out = 0;
  Number n;
  if (!IsNumberStart()) return SkipValue();
  if (!ReadNumber(&n)) return false;
  switch (n.kind) {
    case Number::kInt: out = n.i; break;
    case Number::kUnsigned:
      // An unsigned value above INT64_MAX, such as 18446744073709551615, gives 0.
      out = n.u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(n.u);
      break;
    // Floats are truncated toward zero, so 2.75 gives 2. The 9e18 bound keeps the cast within
    // int64's range of about 9.22e18, and anything larger gives 0.
    case Number::kFloat: out = std::fabs(n.d) < 9e18 ? static_cast<std::int64_t>(n.d) : 0; break;
  }
  return true;
}

bool Scanner::Num(double& out) {
  out = 0;
  Number n;
  if (!IsNumberStart()) return SkipValue();
  if (!ReadNumber(&n)) return false;
  // An unsigned value above 2^53 can lose precision in this conversion.
  out = n.kind == Number::kInt        ? static_cast<double>(n.i)
        : n.kind == Number::kUnsigned ? static_cast<double>(n.u)
                                      : n.d;
  return true;
}

// Lead bytes 0xC0, 0xC1 and 0xF5 upward are refused. After 0xE0 and 0xF0, a raised lower bound on
// the second byte excludes overlong forms. After 0xED a capped second byte excludes surrogates,
// and after 0xF4 it keeps the code point at or below U+10FFFF. The cursor moves only when the
// whole sequence passes.
bool Scanner::MultiByte() {
  auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
  auto cont = [&](std::ptrdiff_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    // The bound is checked before each byte is read, so a sequence cut off by the end of input
    // fails.
    return p_ + k < end_ && b(k) >= lo && b(k) <= hi;
  };
  unsigned c = b(0);
  int len;
  bool ok;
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

bool Scanner::Hex4(unsigned& out) {
  // p_ advances as each digit is read, even on failure, which ends the string read anyway. For
  // example, "00e9" gives 0xE9.
  if (end_ - p_ < 4) return false;
  out = 0;
  for (int k = 0; k < 4; ++k) {
    char c = *p_++;
    unsigned v = c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                        : 16;
    if (v == 16) return false;
    out = out * 16 + v;
  }
  return true;
}

// Encodes a code point in one to four bytes. For example, 0xE9 appends 0xC3 0xA9, and 0x10000
// appends 0xF0 0x90 0x80 0x80.
void Scanner::Utf8(unsigned cp) {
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

bool Scanner::Escaped(std::string_view& out) {
  // Unlike LongString, this goes byte by byte, because every byte has to be appended to scratch_.
  for (;;) {
    if (p_ == end_) return false;
    unsigned char c = static_cast<unsigned char>(*p_);
    switch (kClass[c]) {
      case kPlain: scratch_ += *p_++; break;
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
      case kControl: return false;
      case kBackslash: {
        if (++p_ == end_) return false;
        char e = *p_++;
        switch (e) {
          case '"':
          case '\\':
          case '/': scratch_ += e; break;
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
              // For example, 0xD800 followed by 0xDC00 combines to 0x10000.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            Utf8(cp);
            break;
          }
          default: return false;
        }
        break;
      }
    }
  }
}

}  // namespace tarnwig::cloud::json
