// A plain-http GET to a listener on this machine, such as a sign-in tool's call-back:
// only 127.0.0.1, ::1 or localhost, no proxy, no redirect followed, one deadline for the
// whole exchange. Blocks the caller; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace tarnwig::platform {

struct LoopbackAnswer {
  int code = 0;        // 200
  std::string status;  // "200 OK": the status line after the version
};

// Sends GET for url ("http://127.0.0.1:8400/cb?code=1") and reads the answer's status.
// Fails on any other address, and with "call-back timed out after <n> seconds".
[[nodiscard]] Result<LoopbackAnswer> GetLoopback(std::string_view url, std::chrono::seconds timeout);

}  // namespace tarnwig::platform
