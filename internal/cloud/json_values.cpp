#include "internal/cloud/json_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/platform/strings.hpp"

namespace tarnwig::cloud::json {

using nlohmann::json;

const json& Field(const json& j, const char* key) {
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
std::optional<std::int64_t> NumberToInt(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}
}  // namespace

std::int64_t Int(const json& j, const char* key) { return NumberToInt(Field(j, key)).value_or(0); }

double Num(const json& j, const char* key) {
  const json& v = Field(j, key);
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  return std::isfinite(d) ? d : 0;
}

std::optional<std::int64_t> IntFromAny(const json& v) {
  if (v.is_number()) return NumberToInt(v);
  if (!v.is_string()) return std::nullopt;
  std::string_view s = platform::Trim(v.get_ref<const std::string&>());
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

std::optional<double> FloatFromAny(const json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = platform::Trim(v.get_ref<const std::string&>());
  double out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !std::isfinite(out)) return std::nullopt;
  return out;
}

Result<json> ParseArray(std::string_view text) {
  if (platform::Trim(text).empty()) return platform::Fail("empty output");
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return platform::Fail("invalid JSON");
  if (j.is_null()) return json::array();
  if (!j.is_array()) return platform::Fail(std::string("expected a JSON array, got ") + j.type_name());
  return j;
}

Result<json> ParseObject(std::string_view text) {
  if (platform::Trim(text).empty()) return platform::Fail("empty output");
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return platform::Fail("invalid JSON");
  if (!j.is_object()) return platform::Fail(std::string("expected a JSON object, got ") + j.type_name());
  return j;
}

}  // namespace tarnwig::cloud::json
