/*
 * Implements the UI debug log as one process-wide file descriptor guarded by a mutex, plus an
 * atomic flag that lets LogTUIText return early without locking when nothing is open. InitTUILog
 * builds a dated path under the config directory and hands it to openAt, which the test hook also
 * uses. openAt replaces any descriptor already open and then writes the session-start line. Each
 * line is timestamped by formatTUILine, has its control characters escaped, is written with a
 * single write call and is then synced. The on/off switch is read once from the environment unless
 * a test forces it.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/common/debuglog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "internal/activitylog/activitylog.hpp"
#include "internal/configdir/configdir.hpp"

namespace tarnwig::ui {

using platform::Fail;
using platform::Wrapped;
namespace {

std::mutex gMu;
// Only touched with gMu held, so a close racing a write can never leave the writer holding a
// closed descriptor.
int gFd = -1;                         // guarded by gMu
// Set together with gFd under the lock, but read without it, so it is only a hint; LogTUIText
// still checks gFd once it holds the lock.
std::atomic<bool> gOpen{false};       // lets LogTUIText skip the lock when nothing is open
// 0 or 1 after setTUIDebugForTest, and then it overrides the environment for the rest of the run.
std::atomic<int> gSwitchForTest{-1};  // -1: the environment decides

// Only the exact value "1" counts; "true", "yes" or "10" all leave the switch off.
bool envOn(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string_view(v) == "1";
}

// O_APPEND makes a reopen of the same file add to it, and the 0644 mode is still reduced by the
// process umask.
[[nodiscard]] Status openAt(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  {
    std::lock_guard lock(gMu);
    if (gFd >= 0) ::close(gFd);
    gFd = fd;
    gOpen = true;
  }
  // Written after the lock is released, because LogTUIText takes gMu itself and a std::mutex would
  // deadlock if it were locked again on the same thread.
  LogTUIText("=== TUI Session Started ===");
  return {};
}

}  // namespace

bool tuiDebugEnabled() {
  // A forced value wins over the cached environment reading, so tests can flip the switch back and
  // forth.
  if (int forced = gSwitchForTest.load(std::memory_order_relaxed); forced >= 0) return forced == 1;
  // The function-local static is computed on the first call only, so environment changes made
  // later are ignored.
  static const bool on = envOn("TARNWIG_DEBUG_LOG") || envOn("TARNWIG_DEBUG");
  return on;
}

void setTUIDebugForTest(bool on) { gSwitchForTest.store(on ? 1 : 0, std::memory_order_relaxed); }

std::string formatTUILine(int hour, int minute, int second, int millis, std::string_view text) {
  // Line feeds stay (a trace may span lines); every other control character is escaped.
  std::string clean;
  // Splits on line feeds and escapes each piece. For "a\nb": nl=1 gives "a" plus '\n', then
  // start=2 and find returns npos, and substr(2, npos-2) takes the rest, "b".
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    clean += activitylog::EscapeControls(text.substr(start, nl - start));
    if (nl == std::string_view::npos) break;
    clean += '\n';
    start = nl + 1;
  }
  // Zero padding gives fixed-width stamps, for example 14, 3, 7, 45 becomes "[14:03:07.045]".
  return fmt::format("[{:02d}:{:02d}:{:02d}.{:03d}] {}", hour, minute, second, millis, clean);
}

[[nodiscard]] Status openTUILogAt(const std::string& path) { return openAt(path); }

[[nodiscard]] Status InitTUILog() {
  if (!tuiDebugEnabled()) return {};
  auto dir = configdir::ConfigDir();
  if (!dir) return Wrapped("find config directory", dir.error());
  std::filesystem::path logs = *dir / "logs";
  std::error_code ec;
  // An existing folder is not an error; the error_code form reports failures without throwing.
  std::filesystem::create_directories(logs, ec);
  if (ec) return Fail(fmt::format("create {}: {}", logs.string(), ec.message()));
  ::chmod(logs.c_str(), 0755);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  // One file per local day, so every session started on the same day appends to the same file.
  return openAt((logs / platform::Sprintf("%s-tui-debug.log", date)).string());
}

void LogTUIText(std::string_view text) {
  // Formatting costs nothing while the log is closed, because the function returns before reading
  // the clock.
  if (!gOpen.load(std::memory_order_acquire)) return;
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  int millis =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string line = formatTUILine(tm.tm_hour, tm.tm_min, tm.tm_sec, millis, text);
  line.push_back('\n');
  // The line is fully built before the lock is taken, so the lock covers only the write and the
  // sync.
  std::lock_guard lock(gMu);
  if (gFd < 0) return;
  // One write per line keeps lines from different threads whole.
  [[maybe_unused]] auto n = ::write(gFd, line.data(), line.size());
  ::fdatasync(gFd);
}

// A second call just leaves gFd at -1, and every later LogTUIText returns at the flag check.
void CloseTUILog() {
  std::lock_guard lock(gMu);
  if (gFd >= 0) ::close(gFd);
  gFd = -1;
  gOpen = false;
}

}  // namespace tarnwig::ui
