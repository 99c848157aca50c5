// Checks for text that becomes one argument of a provider tool (names, IDs, regions, images
// read from the provider or typed by the user): it must not read as an option or carry
// control characters.
#pragma once

#include <string_view>

#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

// Non-empty, no leading '-', no control characters.
bool SafeArgValue(std::string_view v);
// SafeArgValue, or an error naming what the value is ("invalid image \"-x\"").
[[nodiscard]] Status CheckArgValue(std::string_view what, std::string_view v);

// Error code of a box name the provider would refuse.
inline constexpr const char* kInvalidName = "invalid_name";
// A box name checked by the provider's rule; else "invalid box name '<name>': <ruleText>".
[[nodiscard]] Status CheckBoxName(std::string_view name, bool (*valid)(std::string_view), std::string_view ruleText);

}  // namespace tarnwig::cloud
