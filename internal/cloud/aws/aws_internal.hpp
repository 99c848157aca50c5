// Helpers shared by the AWS adapter's source files; not part of its interface.
#pragma once

#include <string>
#include <string_view>

#include "internal/cloud/provider_log.hpp"

namespace tarnwig::cloud::aws {

inline void Log(std::string_view text) { ProviderLog("AWS", text); }

}  // namespace tarnwig::cloud::aws
