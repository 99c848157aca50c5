/*
 * Provides the process's real console for sign-in dialogues and the short-call limit, which an
 * environment variable can set. StdConsole prompts through stdout and stdin, marks each tool run
 * as a change through that tool with a ToolChange on argv[0], and reads pasted answers straight
 * from descriptor 0. RealConsole hands out one instance shared by all callers.
 */
#include "internal/cloud/provider.hpp"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "internal/cloud/tool_run.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/browser.hpp"
#include "internal/platform/terminal.hpp"

namespace tarnwig::cloud {

std::chrono::seconds ShortCallLimit() {
  // Read once, on the first call; a value that is not a positive whole number of seconds, such as
  // "30s" or "0", falls back to kShortCallLimit.
  static const std::chrono::seconds limit = [] {
    const char* v = std::getenv("TARNWIG_SHORT_CALL_LIMIT");
    if (!v || !*v) return std::chrono::seconds(kShortCallLimit);
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return *end == '\0' && n > 0 ? std::chrono::seconds(n) : std::chrono::seconds(kShortCallLimit);
  }();
  return limit;
}

namespace {

// An empty argv gives an empty tool name instead of calling front() on nothing.
std::string ToolOf(const std::vector<std::string>& argv) { return argv.empty() ? std::string() : argv.front(); }

class StdConsole : public Console {
 public:
  void Print(std::string_view text) override { std::cout << text << std::flush; }
  std::string ReadLine() override {
    std::string line;
    if (!std::getline(std::cin, line)) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::string ReadSecret() override {
    std::cout << std::flush;
    return platform::ReadSecretLine();
  }
  // A sign-in dialogue's runs may change what its tool answers (a key, a profile, a project).
  Result<platform::RunResult> Run(const platform::RunOptions& options) override {
    ToolChange change(ToolOf(options.argv));
    return platform::Run(options);
  }
  Result<int> RunInteractive(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& extraEnv) override {
    std::cout << std::flush;
    ToolChange change(ToolOf(argv));
    return platform::RunInteractive(argv, extraEnv);
  }
  void OpenBrowser(const std::string& url) override { platform::OpenBrowser(url); }
  std::optional<std::string> ReadPaste(const std::function<bool()>& stop) override {
    std::cout << std::flush;
    // Waits for input without reading it, so a read given up on takes nothing.
    for (;;) {
      if (stop()) return std::nullopt;
      pollfd p{0, POLLIN, 0};
      // Polls in 100 ms slices so stop() is checked about ten times a second; EINTR just retries.
      int rc = ::poll(&p, 1, 100);
      if (rc < 0 && errno != EINTR) return std::nullopt;
      if (rc > 0) break;
    }
    std::string line;
    char c;
    for (;;) {
      // One byte at a time, so the first line end is found without reading past it; at end of
      // input it returns what was read, or nullopt when nothing was read.
      ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (line.empty()) return std::nullopt;
        return line;
      }
      if (c == '\r' || c == '\n') break;
      line += c;
    }
    // The rest of a pasted block is already there: it belongs to this answer.
    for (pollfd p{0, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
      char buf[4096];
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) break;
      // Later lines keep their newlines, while the first line's end is dropped.
      line.append(buf, static_cast<size_t>(n));
    }
    return line;
  }
};

}  // namespace

// The base version ignores stop and blocks on ReadLine.
std::optional<std::string> Console::ReadPaste(const std::function<bool()>&) { return ReadLine(); }

Console& RealConsole() {
  // Never destroyed: adapters hold it until the process ends.
  static Console* console = new StdConsole;
  return *console;
}

}  // namespace tarnwig::cloud
