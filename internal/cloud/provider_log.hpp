// The activity-log line of a provider adapter: "[<tag>] <text>", e.g. "[HETZNER] Running: ...".
#pragma once

#include <string_view>

namespace tarnwig::cloud {

void ProviderLog(std::string_view tag, std::string_view text);

}  // namespace tarnwig::cloud
