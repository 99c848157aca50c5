// The activity-log line of a provider adapter: "[<tag>] <text>", e.g. "[HETZNER] Running: ...".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwig::cloud {

void ProviderLog(std::string_view tag, std::string_view text);
// Ports as a log line shows them: "[22 80 443]".
std::string PortList(const std::vector<int>& ports);

}  // namespace tarnwig::cloud
