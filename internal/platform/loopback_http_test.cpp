#include "internal/platform/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {
namespace {

// Takes one connection on a loopback port, keeps its request and sends answer (nullopt:
// says nothing until the server goes).
class OneShotServer {
 public:
  explicit OneShotServer(std::optional<std::string> answer) : answer_(std::move(answer)) {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_.get(), 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      UniqueFd c(::accept(listen_.get(), nullptr, nullptr));
      if (!c) return;
      char buf[4096];
      // A single recv keeps what the first read brings; the short request here fits in the
      // 4096-byte buffer.
      ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
      {
        // The lock pairs with request(), which the test calls while the thread may still be
        // running.
        std::lock_guard lock(mu_);
        if (n > 0) request_.assign(buf, static_cast<size_t>(n));
      }
      // With no answer, the thread blocks in recv until the client closes its end after its
      // timeout, and only then can the destructor's join return.
      if (answer_) {
        (void)::send(c.get(), answer_->data(), answer_->size(), MSG_NOSIGNAL);
      } else {
        (void)::recv(c.get(), buf, sizeof buf, 0);  // until the client gives up
      }
    });
  }
  ~OneShotServer() {
    ::shutdown(listen_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string url(const std::string& rest) const { return "http://localhost:" + std::to_string(port_) + rest; }
  int port() const { return port_; }
  std::string request() {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  std::optional<std::string> answer_;
  UniqueFd listen_;
  int port_ = 0;
  std::mutex mu_;
  std::string request_;
  std::thread thread_;
};

// Nothing but a listener on this machine may be sent the code.
TEST(GetLoopbackTest, RefusesAnythingButPlainHttpOnThisMachine) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"https://127.0.0.1:9/cb?code=1", "the call-back address must be http on this machine"},
      {"http://attacker.example/cb?code=1", "the call-back address must be on this machine (attacker.example)"},
      {"http://127.0.0.2:80/cb", "the call-back address must be on this machine (127.0.0.2)"},
      {"http://[::1/cb", "invalid call-back address"},
      {"http://[::1]x/cb", "invalid call-back address"},
      {"http://127.0.0.1:9/a b", "invalid call-back address"},
      {"http://127.0.0.1:/cb", "invalid call-back port"},
      {"http://127.0.0.1:70000/cb", "invalid call-back port"},
      {"http://127.0.0.1:+80/cb", "invalid call-back port"},
  };
  for (const auto& c : cases) {
    // Each of these addresses fails before any socket is opened, so no server is needed and the 5
    // s timeout never applies.
    auto got = GetLoopback(c.url, std::chrono::seconds(5));
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error().what(), c.error) << c.url;
  }
}

TEST(GetLoopbackTest, SendsOneGetAndReadsTheStatus) {
  struct Case {
    const char* rest;  // of the url after the port
    const char* requestLine;
  } cases[] = {
      {"/cb?code=1&state=x", "GET /cb?code=1&state=x HTTP/1.1\r\n"},
      {"?code=1", "GET /?code=1 HTTP/1.1\r\n"},
      {"", "GET / HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    // A 400 is still an answer: the call succeeds and reports code 400 along with the text after
    // the version.
    OneShotServer server("HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
    auto got = GetLoopback(server.url(c.rest), std::chrono::seconds(5));
    ASSERT_TRUE(got.has_value()) << c.rest << ": " << got.error().what();
    EXPECT_EQ(got->code, 400);
    EXPECT_EQ(got->status, "400 Bad Request");
    EXPECT_EQ(server.request(), std::string(c.requestLine) + "Host: 127.0.0.1:" + std::to_string(server.port()) +
                                    "\r\nConnection: close\r\n\r\n");
  }
}

TEST(GetLoopbackTest, SilentOrGarbledListenerFails) {
  {
    OneShotServer silent(std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    // One second of silence ends the call with the timeout message. The 3 s bound shows the
    // deadline held.
    auto got = GetLoopback(silent.url("/cb"), std::chrono::seconds(1));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().what(), "call-back timed out after 1 seconds");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  {
    // The reply lacks the HTTP/ version, so its status line is refused.
    OneShotServer garbled("hello\r\n");
    auto got = GetLoopback(garbled.url("/cb"), std::chrono::seconds(5));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().what(), "invalid call-back answer");
  }
}

}  // namespace
}  // namespace tarnwig::platform
