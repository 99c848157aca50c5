// printf-style text whose format is checked when the program is built: a FormatString can
// only be made from a constant format whose conversions match the arguments in number and
// type, so Sprintf never fails at run time. Pure; any thread.
//
// Conversions: %s text; %d and %x whole numbers; %f a decimal (%.2f two places); %v any
// value in its plain form (an error as its message); %w an error's message; %p a pointer;
// %% a percent sign. Flags: "-" aligns left, "0" pads a number with zeros; a width counts
// characters (code points), never cuts.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/platform/error.hpp"

namespace tarnwig::platform {
namespace format_detail {

enum class Kind : unsigned char { kText, kBool, kInteger, kFloat, kError, kPointer, kUnsupported };

template <class T>
consteval Kind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, wchar_t> || std::is_same_v<U, char8_t> ||
                       std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t>) {
    return Kind::kUnsupported;  // a character or a number? say which with a cast
  } else if constexpr (std::is_integral_v<U>) {
    return Kind::kInteger;
  } else if constexpr (std::is_floating_point_v<U>) {
    return Kind::kFloat;
  } else if constexpr (std::is_same_v<U, Error>) {
    return Kind::kError;
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return Kind::kText;
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    return Kind::kPointer;
  } else {
    return Kind::kUnsupported;
  }
}

// One conversion: "%" flags width ("." precision) verb.
struct Spec {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  char verb = 0;
};

// Reads the conversion whose "%" is at format[at]; the index after it, or npos when it is
// not one this formatter knows (or its flags do not apply to its verb).
constexpr std::size_t ParseSpec(std::string_view format, std::size_t at, Spec& spec) {
  std::size_t i = at + 1;
  spec = Spec{};
  for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i) {
    (format[i] == '-' ? spec.left : spec.zero) = true;
  }
  auto number = [&](int& out) {
    std::size_t digits = 0;
    out = 0;
    for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i, ++digits) {
      out = out * 10 + (format[i] - '0');
    }
    return digits;
  };
  if (number(spec.width) > 3) return std::string_view::npos;
  if (i < format.size() && format[i] == '.') {
    ++i;
    std::size_t digits = number(spec.precision);
    if (digits == 0 || digits > 2) return std::string_view::npos;
  }
  if (i >= format.size()) return std::string_view::npos;
  spec.verb = format[i];
  const bool numeric = spec.verb == 'd' || spec.verb == 'x' || spec.verb == 'f';
  switch (spec.verb) {
    case '%':
      if (i != at + 1) return std::string_view::npos;
      break;
    case 's':
    case 'd':
    case 'x':
    case 'f':
    case 'v':
    case 'w':
    case 'p': break;
    default: return std::string_view::npos;
  }
  if (spec.precision >= 0 && spec.verb != 'f') return std::string_view::npos;
  if (spec.zero && (!numeric || spec.left)) return std::string_view::npos;
  return i + 1;
}

constexpr bool Fits(char verb, Kind kind) {
  switch (verb) {
    case 's': return kind == Kind::kText;
    case 'd':
    case 'x': return kind == Kind::kInteger;
    case 'f': return kind == Kind::kFloat;
    case 'w': return kind == Kind::kError;
    case 'p': return kind == Kind::kPointer;
    case 'v': return kind != Kind::kUnsupported;
    default: return false;
  }
}

enum class Fault { kNone, kUnknownConversion, kTooFewArguments, kTooManyArguments, kConversionDoesNotFit };

constexpr Fault Check(std::string_view format, std::span<const Kind> kinds) {
  std::size_t arg = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    Spec spec;
    std::size_t next = ParseSpec(format, i, spec);
    if (next == std::string_view::npos) return Fault::kUnknownConversion;
    i = next;
    if (spec.verb == '%') continue;
    if (arg >= kinds.size()) return Fault::kTooFewArguments;
    if (!Fits(spec.verb, kinds[arg++])) return Fault::kConversionDoesNotFit;
  }
  return arg == kinds.size() ? Fault::kNone : Fault::kTooManyArguments;
}

// Not constexpr: reaching one while a format is checked is the compile error, and its name
// says what is wrong.
void format_has_an_unknown_conversion_or_flag();
void format_has_more_conversions_than_arguments();
void format_has_fewer_conversions_than_arguments();
void format_conversion_does_not_fit_its_argument_type();

// An argument as the renderer sees it; text and error point into the caller's values.
struct Arg {
  Kind kind = Kind::kUnsupported;
  std::string_view text;
  std::uintmax_t magnitude = 0;
  bool negative = false;
  double number = 0;
  const Error* error = nullptr;
};

template <class T>
Arg MakeArg(const T& value) {
  constexpr Kind kind = KindOf<T>();
  Arg a;
  a.kind = kind;
  if constexpr (kind == Kind::kText) {
    if constexpr (std::is_pointer_v<std::remove_cvref_t<T>>) {
      a.text = value != nullptr ? std::string_view(value) : std::string_view("(null)");
    } else {
      a.text = std::string_view(value);
    }
  } else if constexpr (kind == Kind::kBool) {
    a.text = value ? "true" : "false";
  } else if constexpr (kind == Kind::kInteger) {
    if constexpr (std::is_signed_v<T>) {
      a.negative = value < 0;
      a.magnitude =
          a.negative ? std::uintmax_t(0) - static_cast<std::uintmax_t>(value) : static_cast<std::uintmax_t>(value);
    } else {
      a.magnitude = static_cast<std::uintmax_t>(value);
    }
  } else if constexpr (kind == Kind::kFloat) {
    a.number = static_cast<double>(value);
  } else if constexpr (kind == Kind::kError) {
    a.error = &value;
  } else if constexpr (kind == Kind::kPointer && !std::is_null_pointer_v<T>) {
    a.magnitude = reinterpret_cast<std::uintptr_t>(value);
  }
  return a;
}

std::string Render(std::string_view format, std::span<const Arg> args);

}  // namespace format_detail

// A format checked against the argument types Args when the program is built.
template <class... Args>
class BasicFormatString {
 public:
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval BasicFormatString(const S& format) : text_(format) {
    constexpr format_detail::Kind kinds[] = {format_detail::KindOf<Args>()..., format_detail::Kind::kUnsupported};
    switch (format_detail::Check(text_, std::span(kinds, sizeof...(Args)))) {
      case format_detail::Fault::kNone: break;
      case format_detail::Fault::kUnknownConversion: format_detail::format_has_an_unknown_conversion_or_flag(); break;
      case format_detail::Fault::kTooFewArguments: format_detail::format_has_more_conversions_than_arguments(); break;
      case format_detail::Fault::kTooManyArguments: format_detail::format_has_fewer_conversions_than_arguments(); break;
      case format_detail::Fault::kConversionDoesNotFit:
        format_detail::format_conversion_does_not_fit_its_argument_type();
        break;
    }
  }

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// The parameter type of a formatting function: Args are deduced from the arguments alone.
template <class... Args>
using FormatString = BasicFormatString<std::type_identity_t<Args>...>;

// The format with its conversions replaced by the arguments.
template <class... Args>
std::string Sprintf(FormatString<Args...> format, const Args&... args) {
  const format_detail::Arg packed[] = {format_detail::MakeArg(args)..., format_detail::Arg{}};
  return format_detail::Render(format.text(), std::span(packed, sizeof...(Args)));
}

}  // namespace tarnwig::platform
