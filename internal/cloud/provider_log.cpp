#include "internal/cloud/provider_log.hpp"

#include <string>

#include "internal/activitylog/activitylog.hpp"

namespace tarnwig::cloud {

void ProviderLog(std::string_view tag, std::string_view text) {
  activitylog::Logf("[%s] %s", std::string(tag), std::string(text));
}

}  // namespace tarnwig::cloud
