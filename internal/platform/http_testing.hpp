// HTTP helpers for the packages' test binaries, header-only (tests include it, nothing
// else): a loopback service that never answers, and the real client sent elsewhere with
// its time limits shortened.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/http.hpp"

namespace tarnwig::platform {

// A loopback HTTP service that takes every connection and request and never answers
// until it goes: a price service that stalls.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen on the loopback";
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      std::vector<int> held;  // open and unanswered until the end
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) held.push_back(c);
      for (int c : held) ::close(c);
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "http://127.0.0.1:<port>", no path.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The real client sent to base (its scheme and host replace the request's), every time
// limit of a request divided by speedup: a test lives through a stall in a fraction of
// its length.
class RedirectedHTTPClient : public HTTPClient {
 public:
  RedirectedHTTPClient(std::string base, int speedup) : base_(std::move(base)), speedup_(speedup) {}
  [[nodiscard]] Result<HTTPResponse> Get(const HTTPRequest& request) override {
    HTTPRequest r = request;
    const auto scheme = r.url.find("://");
    const auto path = scheme == std::string::npos ? std::string::npos : r.url.find('/', scheme + 3);
    r.url = base_ + (path == std::string::npos ? "/" : r.url.substr(path));
    r.timeout /= speedup_;
    r.stallTimeout /= speedup_;
    return real_->Get(r);
  }

 private:
  std::string base_;
  int speedup_;
  std::shared_ptr<HTTPClient> real_ = NewHTTPClient();
};

}  // namespace tarnwig::platform
