#include "internal/cloud/args.hpp"

#include <algorithm>
#include <string>

namespace tarnwig::cloud {

bool SafeArgValue(std::string_view v) {
  if (v.empty() || v.front() == '-') return false;
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

Status CheckArgValue(std::string_view what, std::string_view v) {
  if (SafeArgValue(v)) return {};
  if (v.empty()) return platform::Fail("empty " + std::string(what), "invalid_argument");
  return platform::Fail("invalid " + std::string(what) + " '" + std::string(v) + "'", "invalid_argument");
}

}  // namespace tarnwig::cloud
