/*
 * Implements GetLoopback with raw non-blocking sockets. The URL is split and checked by hand, and
 * only loopback hosts and ports up to 65535 pass. Then one GET with Connection: close is sent and
 * the answer is read to its end. A single deadline, fixed before connecting, bounds connect, send
 * and recv alike through the waitFor helper, so the whole exchange stays within timeout. Only the
 * status line of the answer is parsed; headers and body are read and dropped.
 */
#include "internal/platform/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {

[[nodiscard]] Result<LoopbackAnswer> GetLoopback(std::string_view url, std::chrono::seconds timeout) {
  std::string_view rest = url;
  if (!rest.starts_with("http://")) return Fail("the call-back address must be http on this machine");
  rest.remove_prefix(7);
  size_t slash = rest.find_first_of("/?");
  std::string_view hostport = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (path.front() == '?') path.insert(0, "/");
  std::string host;
  std::string_view port = "80";
  // A bracketed host is IPv6: "[::1]:9" gives host "::1" and port "9". Anything after the bracket
  // other than a colon fails.
  if (hostport.starts_with("[")) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return Fail("invalid call-back address");
    host = hostport.substr(1, close - 1);
    if (close + 1 < hostport.size()) {
      if (hostport[close + 1] != ':') return Fail("invalid call-back address");
      port = hostport.substr(close + 2);
    }
  } else {
    // Without a colon rfind gives npos, so the whole text is the host and the port stays 80.
    size_t colon = hostport.rfind(':');
    host = hostport.substr(0, colon);
    if (colon != std::string_view::npos) port = hostport.substr(colon + 1);
  }
  if (host == "localhost") host = "127.0.0.1";
  if (host != "127.0.0.1" && host != "::1") return Fail("the call-back address must be on this machine (" + host + ")");
  // The port must be one to five digits with no sign, so stoi cannot throw here, and values above
  // 65535 are refused. Both ":+80" and ":70000" fail.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
      std::stoi(std::string(port)) > 65535)
    return Fail("invalid call-back port");
  // Control bytes, space and DEL in the path would break or split the request line, so they are
  // refused.
  for (char c : path) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return Fail("invalid call-back address");
  }

  const bool v6 = host == "::1";
  UniqueFd sock(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return Fail(std::string("socket: ") + std::strerror(errno));
  const int fd = sock.get();
  sockaddr_storage addr{};
  socklen_t len;
  const auto portNum = static_cast<uint16_t>(std::stoi(std::string(port)));
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(portNum);
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(portNum);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The time left is recomputed on every pass, so a poll cut short by EINTR or by its own timeout
  // only retries for what remains of the one deadline. Once the deadline has passed, the error
  // names the timeout in seconds.
  auto waitFor = [&](short events) -> Status {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Fail(fmt::format("call-back timed out after {} seconds", timeout.count()));
      pollfd p{fd, events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(left.count()));
      if (rc > 0) return {};
      if (rc < 0 && errno != EINTR) return Fail(std::string("poll: ") + std::strerror(errno));
    }
  };
  // Non-blocking connect: EINPROGRESS means the connection continues in the background.
  // Writability then signals that it finished, and SO_ERROR says whether it succeeded.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (errno != EINPROGRESS) return Fail(std::string("connect: ") + std::strerror(errno));
    if (auto ok = waitFor(POLLOUT); !ok) return std::unexpected(ok.error());
    int err = 0;
    socklen_t errLen = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
    if (err != 0) return Fail(std::string("connect: ") + std::strerror(err));
  }
  const std::string hostHeader = v6 ? "[::1]:" + std::string(port) : host + ":" + std::string(port);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + hostHeader + "\r\nConnection: close\r\n\r\n";
  std::string_view out = request;
  while (!out.empty()) {
    if (auto ok = waitFor(POLLOUT); !ok) return std::unexpected(ok.error());
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    // EAGAIN after a writable poll just waits again. After a partial send, what went out is
    // dropped from out and the rest is sent.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return Fail(std::string("send: ") + std::strerror(errno));
    out.remove_prefix(static_cast<size_t>(n));
  }
  std::string response;
  char buf[4096];
  // Reads until the peer closes, which Connection: close asks for, or until more than 1 MiB has
  // arrived.
  for (;;) {
    if (auto ok = waitFor(POLLIN); !ok) return std::unexpected(ok.error());
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return Fail(std::string("recv: ") + std::strerror(errno));
    if (n == 0) break;
    response.append(buf, static_cast<size_t>(n));
    if (response.size() > (1 << 20)) break;
  }
  // Example: "HTTP/1.1 400 Bad Request" gives status "400 Bad Request" and code 400. Text not
  // starting with HTTP/, or a code that atoi reads as below 100, fails.
  std::string_view statusLine = std::string_view(response).substr(0, response.find("\r\n"));
  size_t sp = statusLine.find(' ');
  if (!statusLine.starts_with("HTTP/") || sp == std::string_view::npos) return Fail("invalid call-back answer");
  LoopbackAnswer answer{.status = std::string(statusLine.substr(sp + 1))};
  answer.code = std::atoi(answer.status.c_str());
  if (answer.code < 100) return Fail("invalid call-back answer");
  return answer;
}

}  // namespace tarnwig::platform
