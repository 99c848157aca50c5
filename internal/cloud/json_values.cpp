/*
 * Reads provider JSON leniently. Field is the one way into objects and returns a shared null for
 * anything missing, so Str, Int and Num only test the type and fall back to empty or zero. IntOf
 * and FloatOf turn stored numbers into range-checked values, and the FromAny readers add strict
 * parsing of text. Parse underlies ParseArray and ParseObject and turns a failed parse into a
 * Result error instead of an exception.
 */
#include "internal/cloud/json_values.hpp"

#include <charconv>
#include <cmath>

namespace tarnwig::cloud::json {

using platform::Fail;

using nlohmann::json;

const json& Field(const json& j, const char* key) {
  // Returned by reference, so it must outlive every caller; a function-local static does.
  static const json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::string Str(const json& j, const char* key) {
  const json& v = Field(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

namespace {

std::optional<std::int64_t> IntOf(const json& v) {
  // nlohmann counts unsigned numbers as integers too: ask for them first.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // For example 18446744073709551615 does not fit and reads as missing rather than wrapping to a
    // negative value.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 9e18 stays below INT64_MAX (about 9.22e18), so the truncating cast, which turns 2.9 into 2,
    // cannot overflow.
    if (!std::isfinite(d) || std::fabs(d) >= 9e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> FloatOf(const json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

[[nodiscard]] Result<json> Parse(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // Empty input and malformed input get different messages.
  if (j.is_discarded()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  return j;
}

}  // namespace

std::int64_t Int(const json& j, const char* key) { return IntOf(Field(j, key)).value_or(0); }

double Num(const json& j, const char* key) { return FloatOf(Field(j, key)).value_or(0); }

std::optional<std::int64_t> IntFromAny(const json& v) {
  if (!v.is_string()) return IntOf(v);
  const auto& s = v.get_ref<const std::string&>();
  std::int64_t n = 0;
  // from_chars takes no leading space, so " 1" fails; end must reach the string's end, so "1x"
  // and, as an integer, "0.0100" fail too.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::optional<double> FloatFromAny(const json& v) {
  if (!v.is_string()) return FloatOf(v);
  const auto& s = v.get_ref<const std::string&>();
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

[[nodiscard]] Result<json> ParseArray(std::string_view text) {
  auto j = Parse(text);
  if (!j) return j;
  // A tool printing null for no results yields an empty list, not an error.
  if (j->is_null()) return json::array();
  if (!j->is_array()) return Fail(std::string("expected a JSON array, got ") + j->type_name());
  return j;
}

[[nodiscard]] Result<json> ParseObject(std::string_view text) {
  auto j = Parse(text);
  if (!j) return j;
  if (!j->is_object()) return Fail(std::string("expected a JSON object, got ") + j->type_name());
  return j;
}

std::optional<std::vector<std::string>> TextList(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace tarnwig::cloud::json
