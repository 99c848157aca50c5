// The one HTTPS client seam (the price services). NewHTTPClient() is libcurl: proxies
// from the environment as libcurl reads them, TLS peers verified, redirects not followed,
// one easy handle per request. Implementations are thread-safe; tests inject fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/error.hpp"

namespace tarnwig::platform {

struct HTTPRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;     // name, value
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // the whole request
  // Connecting, or waiting with no byte of the answer arriving, for longer than this fails
  // (0: only timeout applies). The wait is counted in whole seconds, rounded up.
  std::chrono::milliseconds stallTimeout{0};
  std::size_t maxBody = 256u << 20;  // a longer answer fails instead of filling memory
};

struct HTTPResponse {
  long status = 0;
  std::string body;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Any status is an answer; a transport failure (no connection, time-out, TLS, body over
  // maxBody) is an error naming the address without its query.
  [[nodiscard]] virtual Result<HTTPResponse> Get(const HTTPRequest& request) = 0;
};

std::shared_ptr<HTTPClient> NewHTTPClient();

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string URLEncode(std::string_view text);

}  // namespace tarnwig::platform
