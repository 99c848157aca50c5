#include "internal/platform/format.hpp"

#include <charconv>
#include <cmath>

namespace tarnwig::platform::format_detail {
namespace {

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The sign stays ahead of zero padding ("-007").
void pad(std::string& out, std::string_view sign, std::string_view body, const Spec& spec, bool zeroAllowed) {
  const std::size_t len = sign.size() + codePoints(body);
  const std::size_t width = static_cast<std::size_t>(spec.width);
  const std::size_t fill = width > len ? width - len : 0;
  if (spec.left) {
    out += sign;
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && zeroAllowed) {
    out += sign;
    out.append(fill, '0');
    out += body;
  } else {
    out.append(fill, ' ');
    out += sign;
    out += body;
  }
}

void appendInteger(std::string& out, std::string_view prefix, const Arg& a, int base, const Spec& spec) {
  char buf[2 + 8 * sizeof(std::uintmax_t)];
  auto end = std::to_chars(buf, buf + sizeof buf, a.magnitude, base).ptr;
  std::string body(prefix);
  body.append(buf, end);
  pad(out, a.negative ? "-" : "", body, spec, true);
}

// fixed: %f with the precision (6 when none); else the shortest text that reads back as
// the same number, in exponent form when it is very large or small (1e+21, 1e-05).
void appendFloat(std::string& out, double v, bool fixed, const Spec& spec) {
  const bool finite = std::isfinite(v);
  const bool negative = std::signbit(v) && !std::isnan(v);
  if (negative) v = -v;
  char buf[512];  // 309 digits before the point, 99 after at most
  auto r = fixed ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed,
                                 spec.precision >= 0 ? spec.precision : 6)
                 : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
  pad(out, negative ? "-" : "", std::string_view(buf, r.ec == std::errc() ? r.ptr : buf), spec, finite);
}

void appendArg(std::string& out, const Spec& spec, const Arg& a) {
  switch (a.kind) {
    case Kind::kText:
    case Kind::kBool: pad(out, "", a.text, spec, false); break;
    case Kind::kInteger: appendInteger(out, "", a, spec.verb == 'x' ? 16 : 10, spec); break;
    case Kind::kFloat: appendFloat(out, a.number, spec.verb == 'f', spec); break;
    case Kind::kError: pad(out, "", a.error->what(), spec, false); break;
    case Kind::kPointer: appendInteger(out, "0x", a, 16, spec); break;
    case Kind::kUnsupported: break;
  }
}

}  // namespace

// The format was checked when it was built; should that ever be skipped, an unknown
// conversion is copied as it stands and a missing argument prints nothing.
std::string Render(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t arg = 0;
  for (std::size_t i = 0; i < format.size();) {
    std::size_t pct = format.find('%', i);
    out.append(format.substr(i, pct - i));
    if (pct == std::string_view::npos) break;
    Spec spec;
    std::size_t next = ParseSpec(format, pct, spec);
    if (next == std::string_view::npos) {
      out.append(format.substr(pct));
      break;
    }
    if (spec.verb == '%') {
      out += '%';
    } else if (arg < args.size()) {
      appendArg(out, spec, args[arg++]);
    }
    i = next;
  }
  return out;
}

}  // namespace tarnwig::platform::format_detail

namespace tarnwig::platform::format_detail {

void format_has_an_unknown_conversion_or_flag() {}
void format_has_more_conversions_than_arguments() {}
void format_has_fewer_conversions_than_arguments() {}
void format_conversion_does_not_fit_its_argument_type() {}

}  // namespace tarnwig::platform::format_detail
