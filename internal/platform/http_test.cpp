/*
 * Tests the libcurl client and URLEncode against a one-connection loopback server that runs on its
 * own thread. Each test builds a server with a canned reply, points a fresh client at
 * server.URL(path), then checks the result and, through Request(), the exact bytes the client
 * sent. The cases cover any status coming back as a value, transport failures whose message keeps
 * the path but drops the query, the stall limit against a silent and a slow peer, a redirect that
 * is not followed, and the percent-encoding set.
 */
#include "internal/platform/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One-connection loopback server: reads the request head, sends `reply` as it stands
// (with drip: its head at once, then one byte of the body every drip).
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply, bool hang = false, std::chrono::milliseconds drip = {})
      : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is left zeroed, so bind takes port 0 on the loopback and the kernel picks a free
    // port, which getsockname reads back for URL().
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this, hang, drip] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      // Reads only until the blank line that ends the head. A GET carries no body, so the reply
      // can go out at that point.
      while (request_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
      }
      if (hang) {
        ::read(c, buf, sizeof buf);  // until the client gives up
      } else if (drip.count()) {
        // With drip, the head goes out in one send and each later byte waits drip first. For
        // example, Reply(200, "abcdefghijkl") with 100 ms sends its 12 body bytes over about 1.2
        // s.
        const size_t body = reply_.find("\r\n\r\n") + 4;
        // MSG_NOSIGNAL: a client that gave up must not end the test by SIGPIPE.
        bool ok = ::send(c, reply_.data(), body, MSG_NOSIGNAL) > 0;
        for (size_t i = body; ok && i < reply_.size(); ++i) {
          std::this_thread::sleep_for(drip);
          ok = ::send(c, reply_.data() + i, 1, MSG_NOSIGNAL) == 1;
        }
      } else {
        (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    });
  }
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Request() {
    // Joining first makes request_ complete and visible to this thread, so no lock is needed.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

// Content-Length and Connection: close each tell the client where the body ends.
std::string Reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HTTPClient, SendsHeadersAndReturnsAnyStatusWithItsBody) {
  struct Case {
    int status;
    std::string body;
  };
  for (const Case& c : {Case{200, "{\"Items\":[]}"}, Case{429, "{\"error\":\"slow down\"}"}, Case{503, ""}}) {
    OneShotServer server(Reply(c.status, c.body));
    // The %26 in the query must reach the server as sent. The 429 and 503 come back as answers
    // with their bodies, not as errors.
    auto r = NewHTTPClient()->Get(
        {.url = server.URL("/v1/skus?pageToken=a%26b"), .headers = {{"Authorization", "Bearer t0ken"}}});
    ASSERT_TRUE(r.has_value()) << r.error().what();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    std::string req = server.Request();
    EXPECT_THAT(req, HasSubstr("GET /v1/skus?pageToken=a%26b HTTP/1.1\r\n"));
    EXPECT_THAT(req, HasSubstr("Authorization: Bearer t0ken\r\n"));
  }
}

TEST(HTTPClient, TransportFailuresAreErrorsWithoutTheQuery) {
  {
    OneShotServer hung("", /*hang=*/true);
    // The server never answers, so the 300 ms whole-request limit ends the call. The error must
    // name /p but not token=secret.
    auto r = NewHTTPClient()->Get({.url = hung.URL("/p?token=secret"), .timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().what(), HasSubstr("/p"));
    EXPECT_THAT(r.error().what(), Not(HasSubstr("secret")));
  }
  {
    // 5000 bytes against a maxBody of 1000 must fail with a message naming the limit.
    OneShotServer big(Reply(200, std::string(5000, 'x')));
    auto r = NewHTTPClient()->Get({.url = big.URL("/"), .maxBody = 1000});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().what(), HasSubstr("longer than 1000 bytes"));
  }
  {
    // Nothing listens on a port the server just gave up.
    std::string url;
    {
      // The first call uses up the server's single accept, so its thread can end. Once the block
      // closes the socket, a second Get to the same URL finds nothing listening and must fail
      // within 5 s.
      OneShotServer gone(Reply(200, ""));
      url = gone.URL("/");
      (void)NewHTTPClient()->Get({.url = url});
    }
    EXPECT_FALSE(NewHTTPClient()->Get({.url = url, .timeout = std::chrono::seconds(5)}).has_value());
  }
}

// A peer that takes the request and then says nothing fails after the stall limit, long
// before the whole limit; one that answers slowly but steadily is not cut off by it.
TEST(HTTPClient, StallLimitEndsASilentPeerOnly) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    bool hang;
    milliseconds drip;
    bool answered;
  } cases[] = {
      {"silent", true, milliseconds(0), false},
      {"slow but steady", false, milliseconds(100), true},  // 1.2 s in all, a byte each 0.1 s
  };
  for (const auto& c : cases) {
    // In the silent case the server reads the request and then waits. In the slow case each body
    // byte arrives 0.1 s after the last, well under the 2 s stall limit, so only the silent case
    // trips it.
    OneShotServer server(Reply(200, "abcdefghijkl"), c.hang, c.drip);
    const auto start = std::chrono::steady_clock::now();
    auto r = NewHTTPClient()->Get(
        {.url = server.URL("/"), .timeout = std::chrono::seconds(30), .stallTimeout = std::chrono::seconds(2)});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.has_value(), c.answered) << c.name;
    if (r) {
      EXPECT_EQ(r->body, "abcdefghijkl") << c.name;
    }
    // 5 s lies above the 2 s stall limit (rounded up to whole seconds) and far below the 30 s
    // whole limit, so a client that ignored stallTimeout would fail here.
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
  }
}

TEST(HTTPClient, RedirectIsAnAnswerNotFollowed) {
  // The Location names port 1 on the loopback; the client must hand back the 302 itself rather
  // than go there.
  OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
  auto r = NewHTTPClient()->Get({.url = server.URL("/")});
  ASSERT_TRUE(r.has_value()) << r.error().what();
  EXPECT_EQ(r->status, 302);
}

TEST(URLEncode, KeepsUnreservedOnly) {
  EXPECT_EQ(URLEncode("aZ09-._~"), "aZ09-._~");
  // Each byte of a multi-byte character is encoded on its own: é becomes %C3%A9.
  EXPECT_EQ(URLEncode("a&b=c d/é"), "a%26b%3Dc%20d%2F%C3%A9");
}

}  // namespace
}  // namespace tarnwig::platform
