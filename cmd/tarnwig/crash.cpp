#include "cmd/tarnwig/crash.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "internal/platform/format.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::entry {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

pthread_t armedThread;

// A stack overflow leaves no stack to run the handler on.
alignas(16) char alternateStack[256 * 1024];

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

void onFatalSignal(int sig) {
  if (!pthread_equal(pthread_self(), armedThread)) {
    // Another thread's fault is not ours to report: let the default action end the process.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  const char* abbrev = ::sigabbrev_np(sig);
  panic(activitylog::Sprintf("signal SIG%s: %s", abbrev ? abbrev : "?", ::strsignal(sig)));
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
  armedThread = pthread_self();
  // The first backtrace loads the unwinder; do it now rather than inside a signal handler.
  // Naming the frames needs nothing loaded, so that part is left for a real crash.
  void* frames[1];
  (void)::backtrace(frames, 1);
  std::set_terminate(onTerminate);

  stack_t ss{};
  ss.ss_sp = alternateStack;
  ss.ss_size = sizeof alternateStack;
  (void)::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) (void)::sigaction(sig, &sa, nullptr);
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
