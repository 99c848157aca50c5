// Checks of values that reach a provider tool's command line as argument values.
#pragma once

#include <string_view>

#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

// Non-empty, no leading "-" (the tool would read an option), no control characters.
bool SafeArgValue(std::string_view v);
// SafeArgValue, else a clear error naming what.
Status CheckArgValue(std::string_view what, std::string_view v);

}  // namespace tarnwig::cloud
