#include "cmd/tarnwig/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include "internal/platform/format.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/platform/fixed_text.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/terminal.hpp"

namespace tarnwig::entry {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGINT};

pid_t armedThread = 0;

// A stack overflow leaves no stack to run the handler on.
alignas(16) char alternateStack[256 * 1024];

// What the fatal-signal handler needs, found when it is armed: it may not allocate, take
// a lock or ask the time zone.
char logDir[4096];
long utcOffset = 0;  // seconds east of UTC

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    p += put;
    n -= static_cast<size_t>(put);
  }
}

// The day's activity-log file, opened for appending the way the log's writer opens it
// (a FIFO or device there is never waited on); -1 when there is none to write.
int openTodaysLog(long localSeconds) {
  if (logDir[0] == '\0') return -1;
  // Days since 1970-01-01 to a civil date.
  long days = localSeconds / 86400 - (localSeconds % 86400 < 0 ? 1 : 0);
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  platform::FixedText<sizeof logDir + 32> path;
  path.Add(logDir).Add("/").Number(static_cast<unsigned long>(year), 4).Add("-");
  path.Number(static_cast<unsigned long>(month), 2).Add("-").Number(static_cast<unsigned long>(day), 2).Add(".log");
  (void)::mkdir(logDir, 0700);
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // An entry cut short must not have the notice glued to it.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') writeAll(fd, "\n", 1);
  return fd;
}

// "[HH:MM:SS] PANIC: signal SIG<abbrev>: <description>" and the trace, one frame a line,
// each with the activity log's time stamp.
void writeCrashNotice(int sig) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long local = static_cast<long>(now.tv_sec) + utcOffset;
  const int fd = openTodaysLog(local);
  if (fd < 0) return;
  const long inDay = ((local % 86400) + 86400) % 86400;
  platform::FixedText<16> stamp;
  stamp.Add("[").Number(static_cast<unsigned long>(inDay / 3600), 2).Add(":");
  stamp.Number(static_cast<unsigned long>(inDay / 60 % 60), 2).Add(":");
  stamp.Number(static_cast<unsigned long>(inDay % 60), 2).Add("] ");
  const char* abbrev = ::sigabbrev_np(sig);
  const char* what = ::sigdescr_np(sig);
  platform::FixedText<256> line;
  line.Add(stamp.c_str()).Add("PANIC: signal SIG").Add(abbrev ? abbrev : "?").Add(": ");
  line.Add(what ? what : "Unknown signal").Add("\n");
  writeAll(fd, line.c_str(), line.size());
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  for (int i = 0; i < n; ++i) {
    writeAll(fd, stamp.c_str(), stamp.size());
    ::backtrace_symbols_fd(&frames[i], 1, fd);
  }
  ::close(fd);
}

[[noreturn]] void panic(const std::string& what) {
  // Should the log be wedged (the fault hit while its lock was held), end anyway.
  ::alarm(5);
  activitylog::Logf("PANIC: %v\n%s", what, StackTrace());
  Exit(1);
}

std::string currentExceptionText() {
  std::exception_ptr ex = std::current_exception();
  if (!ex) return "terminate called without an active exception";
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void onTerminate() { panic(currentExceptionText()); }

// The signal's default action, now, from its handler: the exit status names it.
[[noreturn]] void endBySignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// The thread whose handler ends the process (0: none yet).
std::atomic<pid_t> ender{0};

// Returns in the one handler that ends the process. Another thread's (two faults at once,
// a fault during an ending signal) waits here for the end that one brings; a signal on the
// ending thread itself, in the middle of its work, ends the process at once.
void claimTheEnd(int sig) {
  const pid_t self = ::gettid();
  pid_t none = 0;
  if (ender.compare_exchange_strong(none, self)) return;
  if (none == self) endBySignal(sig);
  for (;;) ::pause();
}

// The fault may have hit inside the allocator or with a lock of the log or the runner held:
// nothing here allocates, locks or waits on another thread.
void onFatalSignal(int sig) {
  claimTheEnd(sig);
  // The notice is the main thread's; a fault on another thread ends the process by the
  // signal's default action, as it did, but leaves nothing behind either.
  const bool mainThread = ::gettid() == armedThread;
  if (mainThread) writeCrashNotice(sig);
  platform::KillRunningChildrenFromSignal();
  // After the tools: one killed while its prompt had the echo off would leave it so.
  platform::RestoreConsoleFromSignal();
  if (mainThread) ::_exit(1);
  endBySignal(sig);
}

void onEndingSignal(int sig) {
  claimTheEnd(sig);
  platform::KillRunningChildrenFromSignal();
  platform::RestoreConsoleFromSignal();
  // As the signal asks.
  endBySignal(sig);
}

// The log's folder and the time zone's offset, for a handler that may not ask for them.
void prepareCrashNotice() {
  const std::string dir = activitylog::GetLogDir();
  logDir[0] = '\0';
  if (dir != "(unknown)" && dir.size() < sizeof logDir) std::memcpy(logDir, dir.c_str(), dir.size() + 1);
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (::localtime_r(&t, &tm)) utcOffset = tm.tm_gmtoff;
}

}  // namespace

std::string StackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    out += names ? names[i] : platform::Sprintf("%p", frames[i]);
  }
  std::free(names);
  return out;
}

void ArmCrashHandler() {
  armedThread = ::gettid();
  // The first backtrace loads the unwinder; do it now rather than inside a signal handler.
  // Naming the frames needs nothing loaded, so that part is left for a real crash.
  void* frames[1];
  (void)::backtrace(frames, 1);
  std::set_terminate(onTerminate);
  platform::KeepConsoleForSignals();
  prepareCrashNotice();

  stack_t ss{};
  ss.ss_sp = alternateStack;
  ss.ss_size = sizeof alternateStack;
  (void)::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  // Kept armed: the same signal on a second thread, while the first handler works, must
  // find this handler (which waits there) rather than the default action ending the
  // process before the tool runs. A fault in the handler's own work, blocked there, still
  // gets the default action at once.
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) (void)::sigaction(sig, &sa, nullptr);
}

void ArmEndingSignals() {
  platform::KeepConsoleForSignals();
  struct sigaction sa {};
  sa.sa_handler = onEndingSignal;
  sigemptyset(&sa.sa_mask);
  // A fault sent meanwhile goes to another thread, whose handler waits for this one's end.
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEndingSignals) {
    // One ignored from the start (nohup, a background job) stays ignored.
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    (void)::sigaction(sig, &sa, nullptr);
  }
}

void Exit(int status) {
  // A hung provider tool must not outlive us.
  platform::KillRunningChildren();
  activitylog::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void FatalText(std::string_view text) {
  activitylog::StdLogText(text);
  Exit(1);
}

}  // namespace tarnwig::entry
