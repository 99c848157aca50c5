/*
 * Writes adapter lines to the activity log and renders the port lists those lines show.
 */
#include "internal/cloud/provider_log.hpp"

#include <string>

#include "internal/activitylog/activitylog.hpp"

namespace tarnwig::cloud {

void ProviderLog(std::string_view tag, std::string_view text) {
  activitylog::Logf("[%s] %s", std::string(tag), std::string(text));
}

std::string PortList(const std::vector<int>& ports) {
  std::string s = "[";
  // A space goes before every port but the first, so {22, 80} gives "[22 80]" and no ports give
  // "[]".
  for (size_t i = 0; i < ports.size(); ++i) s += (i ? " " : "") + std::to_string(ports[i]);
  return s + "]";
}

}  // namespace tarnwig::cloud
