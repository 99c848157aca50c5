// Lenient readers of provider JSON: null and values of the wrong type read as missing.
// A number and a number written as text are told apart: Int/Num take numbers only, the
// *FromAny readers take both (some tools write prices and sizes as text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/platform/error.hpp"

namespace tarnwig::cloud::json {

// The member key of j; a null json when absent or j is no object.
const nlohmann::json& Field(const nlohmann::json& j, const char* key);
// "" unless the member is a string.
std::string Str(const nlohmann::json& j, const char* key);
// 0 unless the member is a number in range (a fraction is cut off).
std::int64_t Int(const nlohmann::json& j, const char* key);
// 0 unless the member is a finite number.
double Num(const nlohmann::json& j, const char* key);
// A number in range, or a whole decimal number written as text.
std::optional<std::int64_t> IntFromAny(const nlohmann::json& v);
// A finite number, or a finite decimal number written as text.
std::optional<double> FloatFromAny(const nlohmann::json& v);
// A JSON array; "null" reads as an empty one.
[[nodiscard]] Result<nlohmann::json> ParseArray(std::string_view text);
// A JSON object.
[[nodiscard]] Result<nlohmann::json> ParseObject(std::string_view text);
// A JSON array of texts only (as the answer cache keeps name lists); none otherwise.
std::optional<std::vector<std::string>> TextList(std::string_view text);

}  // namespace tarnwig::cloud::json
