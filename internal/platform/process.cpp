#include "internal/platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "internal/platform/fixed_text.hpp"
#include "internal/platform/pty_run.hpp"
#include "internal/platform/thread_signals.hpp"

extern char** environ;

namespace tarnwig::platform {
namespace {

// Process fds by system call: this C library's header declares them without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdKill(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

constexpr size_t kLarge = size_t(1) << 20;
// The least room a read is given.
constexpr size_t kReadChunk = 65536;
// A spare kept below this is cheap to make again; past the other it would hold too much
// memory for the next answer's sake. The answer of a few hundred boxes is a megabyte.
constexpr size_t kSmallestSpare = size_t(256) << 10;
constexpr size_t kLargestSpare = size_t(64) << 20;

// The buffer of a long answer given back by its reader (RecycleOutput), for the next
// long answer: pages the process already has cost nothing, fresh ones cost a fault and
// a clearing each, which is most of the work of reading megabytes from a tool.
std::mutex gSpareMu;
std::string gSpare;

// Room for `more` bytes. Past 1 MB the text jumps to a 32 MB block instead of doubling:
// each doubling holds the old and the new copy at once, and untouched pages of the large
// block cost no memory. Past the block it grows by half, not double, so the room of an
// answer of up to 48 MB can still be kept as the spare and the next one reads into it.
void ReserveFor(std::string& s, size_t more) {
  constexpr size_t kBlock = size_t(32) << 20;
  size_t need = s.size() + more;
  if (need <= s.capacity()) return;
  // An answer past its first read may be long: it moves to the spare buffer if there is
  // one (a shorter answer gives it back at the end of the run).
  if (need > kReadChunk) {
    std::lock_guard lock(gSpareMu);
    if (gSpare.capacity() >= need) {
      gSpare.assign(s);
      s.swap(gSpare);
      std::string().swap(gSpare);
      return;
    }
  }
  if (need <= kLarge) return;
  s.reserve(need <= kBlock ? kBlock : need + need / 2);
  // On 2 MB pages where the system allows it: a few page faults for a long answer
  // instead of one per 4 KB.
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(s.data()) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(s.data()) + s.capacity()) & ~(page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

using Fd = UniqueFd;

struct Pipe {
  Fd read, write;
};

[[nodiscard]] Result<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(fmt::format("pipe: {}", std::strerror(errno)));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// File actions for the child; the first failing step is kept and reported by status(),
// so a half-built set is never used to start a child.
class FileActions {
 public:
  FileActions() : initRc_(::posix_spawn_file_actions_init(&fa_)), rc_(initRc_) {}
  ~FileActions() {
    if (initRc_ == 0) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void Dup2(int fd, int to) {
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_adddup2(&fa_, fd, to);
  }
  void Open(int to, const char* path, int flags) {
    if (rc_ == 0) rc_ = ::posix_spawn_file_actions_addopen(&fa_, to, path, flags, 0);
  }
  // The first step that failed, so a half-built set never starts a child.
  Status status() const {
    if (rc_ == 0) return {};
    return Fail(fmt::format("prepare child: {}", std::strerror(rc_)));
  }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
  int initRc_;
  int rc_;
};

// Children start with every signal at its default and nothing blocked, whatever this
// process ignores (SIGPIPE) or blocks in its threads.
class SpawnAttr {
 public:
  explicit SpawnAttr(bool newSession = false) {
    ::posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The environment as "K=V" texts with extraEnv added or replacing.
class Env {
 public:
  explicit Env(const std::vector<std::pair<std::string, std::string>>& extra) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view kv(*e);
      std::string_view key = kv.substr(0, kv.find('='));
      bool replaced = false;
      for (const auto& [k, v] : extra) replaced = replaced || k == key;
      if (!replaced) items_.emplace_back(kv);
    }
    for (const auto& [k, v] : extra) items_.push_back(k + "=" + v);
    for (auto& s : items_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  char** get() { return ptrs_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> ptrs_;
};

std::vector<char*> ArgvPtrs(const std::vector<std::string>& argv) {
  std::vector<char*> p;
  for (const auto& a : argv) p.push_back(const_cast<char*>(a.c_str()));
  p.push_back(nullptr);
  return p;
}

void IgnoreSIGPIPE() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Output that still arrives once the tool has exited is read this long: a descendant that
// keeps the pipes open must not hold the answer back.
constexpr auto kExitGrace = std::chrono::seconds(1);
// Between SIGTERM and SIGKILL for a run that timed out.
constexpr auto kKillGrace = std::chrono::milliseconds(500);
// The same at quit, where the whole exit must stay within a second.
constexpr auto kQuitGrace = std::chrono::milliseconds(250);

// While the line-mode start-up owns the console, a tool's prompt must be answerable there.
std::atomic<bool> gShareTerminal{false};

// Every child started here and not yet reaped, with whether it leads a process group of
// its own: a fixed list of atomics, so a signal handler can read it without a lock. It is
// changed under gChildrenMu. A registered pid is never reaped, so signalling it or its
// group cannot hit a recycled id.
struct ChildSlot {
  std::atomic<pid_t> pid{0};  // 0: free
  std::atomic<bool> group{false};
};
constexpr size_t kMaxChildren = 4096;
ChildSlot gChildren[kMaxChildren];
std::mutex gChildrenMu;
bool gQuitting = false;  // guarded by gChildrenMu: no child starts after the quit began
// Set by a signal handler that ends the children without the lock: from then on no child
// is reaped (its id stays reserved) and one that starts ends at once.
std::atomic<bool> gEnding{false};

void Signal(pid_t pid, bool group, int sig) {
  if (group) {
    (void)::killpg(pid, sig);
  } else {
    (void)::kill(pid, sig);
  }
}

// Whether pid has exited; it is left to be reaped. A system call of its own: signal handlers use it.
bool HasExited(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  return ::syscall(SYS_waitid, P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG, nullptr) == 0 &&
         info.si_pid != 0;
}

// Blocks until pid has exited; it is left to be reaped.
void WaitExited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
}

// Waits up to `limit` for pid to exit, without reaping it; pidfd may be -1.
bool AwaitExit(pid_t pid, int pidfd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!HasExited(pid)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  return true;
}

// SIGTERM, then SIGKILL when the leader is still there after the grace. A group gets the
// SIGKILL in any case: a descendant that ignored the first must not stay behind.
void Terminate(pid_t pid, bool group, int pidfd, std::chrono::milliseconds grace) {
  Signal(pid, group, SIGTERM);
  const bool gone = AwaitExit(pid, pidfd, grace);
  if (group || !gone) Signal(pid, group, SIGKILL);
}

// Every captured run carries "TARNWIG_RUN=<our pid>-<n>" in its environment, and so does
// whatever it starts: a run that shares this program's group has no group of its own to
// end, and a descendant may have left its group or session.
constexpr std::string_view kMarkName = "TARNWIG_RUN";
std::atomic<unsigned long> gRunCount{0};

std::string NewMark() { return fmt::format("{}-{}", ::getpid(), ++gRunCount); }

// The process group of the pinned process, from its stat line; 0 when it cannot be read.
pid_t GroupOf(int procDir, std::string_view pid) {
  UniqueFd file(::openat(procDir, FixedText().Add(pid).Add("/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return 0;
  char buf[1024];
  const ssize_t n = ::read(file.get(), buf, sizeof buf);
  if (n <= 0) return 0;
  // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
  std::string_view line(buf, static_cast<size_t>(n));
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos) return 0;
  line.remove_prefix(close + 1);
  for (int field = 0; field < 3; ++field) {  // state, ppid, up to the group
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string_view::npos) return 0;
    line.remove_prefix(at);
    if (field < 2) line.remove_prefix(std::min(line.size(), line.find(' ')));
  }
  pid_t group = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    group = group * 10 + (c - '0');
  }
  return group;
}

// Whether the pinned process's environment holds the entry `want` (exactly, or as a prefix
// when `prefix`), read in chunks.
bool HasEntry(int procDir, std::string_view pid, std::string_view want, bool prefix) {
  UniqueFd file(::openat(procDir, FixedText().Add(pid).Add("/environ").c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return false;
  char buf[4096];
  size_t at = 0;      // bytes of the current entry seen
  bool alike = true;  // the current entry agrees with `want` so far
  for (ssize_t n; (n = ::read(file.get(), buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\0') {
        if (alike && at >= want.size() && (prefix || at == want.size())) return true;
        at = 0;
        alike = true;
        continue;
      }
      if (alike && (at >= want.size() ? !prefix : c != want[at])) alike = false;
      ++at;
    }
  }
  return alike && at >= want.size() && (prefix || at == want.size());
}

// Kills every process of this user whose environment holds kMarkName=`mark` (exactly, or
// as a prefix when `prefix`); with `inGroup`, only those in that process group. Each is
// pinned by a process fd before it is looked at, so a recycled id can never be hit.
// Async-signal-safe: system calls and buffers on the stack only.
void KillMarked(std::string_view mark, bool prefix, pid_t inGroup = 0) {
  FixedText want;
  want.Add(kMarkName).Add("=").Add(mark);
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return;
  const pid_t self = ::getpid();
  alignas(dirent64) char entries[8192];
  for (long got; (got = ::getdents64(proc.get(), entries, sizeof entries)) > 0;) {
    for (long off = 0; off < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(entries + off);
      off += e->d_reclen;
      std::string_view name(e->d_name);
      pid_t pid = 0;
      for (char c : name) pid = (c >= '0' && c <= '9' && pid >= 0) ? pid * 10 + (c - '0') : -1;
      if (pid <= 0 || pid == self) continue;
      UniqueFd pinned(PidfdOpen(pid));
      if (pinned.get() < 0) continue;
      if (inGroup != 0 && GroupOf(proc.get(), name) != inGroup) continue;
      if (HasEntry(proc.get(), name, want.view(), prefix)) (void)PidfdKill(pinned.get(), SIGKILL);
    }
  }
}

// Ends every listed child with its group (SIGTERM, then SIGKILL after the grace), then
// whatever carries this program's mark. The caller keeps the listed ids from being reaped:
// it holds gChildrenMu, or it set gEnding. Async-signal-safe.
void EndListedChildren() {
  for (const auto& c : gChildren) {
    if (const pid_t pid = c.pid.load(); pid != 0) Signal(pid, c.group.load(), SIGTERM);
  }
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += std::chrono::nanoseconds(kQuitGrace).count();
  until.tv_sec += until.tv_nsec / 1000000000;
  until.tv_nsec %= 1000000000;
  for (;;) {
    bool all = true;
    for (const auto& c : gChildren) {
      const pid_t pid = c.pid.load();
      all = all && (pid == 0 || HasExited(pid));
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (all || now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) break;
    (void)::poll(nullptr, 0, 10);
  }
  for (const auto& c : gChildren) {
    const pid_t pid = c.pid.load();
    if (pid == 0) continue;
    const bool group = c.group.load();
    if (group || !HasExited(pid)) Signal(pid, group, SIGKILL);
  }
  KillMarked(FixedText().Number(static_cast<unsigned long>(::getpid())).Add("-").view(), /*prefix=*/true);
}

// Keeps the ending signals off this thread while a child starts and is listed: a handler
// running here in between would miss it.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, &old_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Registers the child of a successful spawn; refuses to start one once the quit began.
template <class SpawnFn>
[[nodiscard]] Result<pid_t> SpawnRegistered(bool group, SpawnFn spawn) {
  std::lock_guard lock(gChildrenMu);
  if (gQuitting) return Fail("not started: the program is quitting");
  ChildSlot* slot = nullptr;
  for (auto& c : gChildren) {
    if (c.pid.load() == 0) {
      slot = &c;
      break;
    }
  }
  if (!slot) return Fail("not started: too many tool runs at once");
  EndingSignalsHeld held;
  auto spawned = spawn();
  if (!spawned) return Fail(spawned.error());
  slot->group.store(group);
  slot->pid.store(*spawned);
  // A handler that read the list before this child was on it has not ended it.
  if (gEnding.load()) Signal(*spawned, group, SIGKILL);
  return *spawned;
}

// Reaps pid; returns the raw wait status.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

// Takes a registered child off the list and reaps it; returns the raw wait status. Once a
// handler ends the children the id stays reserved: this thread waits for the process's end.
int ReapRegistered(pid_t pid) {
  {
    std::lock_guard lock(gChildrenMu);
    for (auto& c : gChildren) {
      if (c.pid.load() == pid) c.pid.store(0);
    }
  }
  while (gEnding.load()) ::pause();
  return Reap(pid);
}

[[nodiscard]] Result<std::string> Resolve(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Fail("no program given");
  auto path = LookPath(argv[0]);
  if (!path) return Fail(fmt::format("{}: executable file not found in PATH", argv[0]), "not_found");
  return *path;
}

[[nodiscard]] Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv, FileActions& fa,
                                  SpawnAttr& attr, const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  Env env(extraEnv);
  auto args = ArgvPtrs(argv);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), fa.get(), attr.get(), args.data(), env.get());
  if (rc != 0) return Fail(fmt::format("start {}: {}", argv[0], std::strerror(rc)));
  return pid;
}

void Decode(int status, RunResult& r) {
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.exitCode = -1;
    r.signal = WTERMSIG(status);
  }
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  auto executable = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return executable(name) ? std::optional(name) : std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and "." entries would run whatever sits in the current folder.
    if (!dir.empty() && dir != ".") {
      std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + name;
      if (executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

void RecycleOutput(std::string&& text) {
  std::string gone = std::move(text);
  text.clear();
  if (gone.capacity() < kSmallestSpare || gone.capacity() > kLargestSpare) return;
  std::lock_guard lock(gSpareMu);
  if (gone.capacity() > gSpare.capacity()) gSpare.swap(gone);
  // `gone`, the smaller, is freed once the lock is let go.
}

[[nodiscard]] Result<RunResult> Run(const RunOptions& options) {
  IgnoreSIGPIPE();
  auto path = Resolve(options.argv);
  if (!path) return Fail(path.error());

  auto outPipe = MakePipe();
  if (!outPipe) return Fail(outPipe.error());
  auto errPipe = MakePipe();
  if (!errPipe) return Fail(errPipe.error());
  // A large answer in fewer, bigger reads; a pipe that cannot grow works as it is.
  (void)::fcntl(outPipe->read.get(), F_SETPIPE_SZ, 1 << 20);
  Pipe inPipe;
  if (options.stdinData) {
    auto p = MakePipe();
    if (!p) return Fail(p.error());
    inPipe = std::move(*p);
  }

  FileActions fa;
  if (options.stdinData) {
    fa.Dup2(inPipe.read.get(), 0);
  } else {
    fa.Open(0, "/dev/null", O_RDONLY);
  }
  fa.Dup2(outPipe->write.get(), 1);
  // In the line-mode start-up a terminal of its own to ask on: opened once, so it becomes
  // the child's controlling one, then stderr's pipe takes the descriptor.
  auto tty = RunTerminalLease::Open(options.argv[0], options.timeout);
  if (tty) fa.Open(2, tty->path().c_str(), O_RDWR);
  fa.Dup2(errPipe->write.get(), 2);
  if (auto ok = fa.status(); !ok) return Fail(ok.error());
  // A session of its own: no controlling terminal to prompt on (a prompt drawn over the
  // screen would take the user's keys), and one group that ends together.
  const bool group = tty || !gShareTerminal.load();
  SpawnAttr attr(/*newSession=*/group);

  const std::string mark = NewMark();
  auto env = options.extraEnv;
  env.emplace_back(kMarkName, mark);
  auto spawned = SpawnRegistered(group, [&] { return Spawn(*path, options.argv, fa, attr, env); });
  if (!spawned) return Fail(spawned.error());
  const pid_t pid = *spawned;
  outPipe->write.reset();
  errPipe->write.reset();
  inPipe.read.reset();
  // Readable once the child has exited; without one (an old kernel) the exit is looked for
  // at every short wait instead.
  Fd exitFd(PidfdOpen(pid));

  RunResult result;
  Fd& out = outPipe->read;
  Fd& err = errPipe->read;
  Fd& in = inPipe.write;
  std::string_view pending = options.stdinData ? std::string_view(*options.stdinData) : std::string_view();
  if (in.get() >= 0) {
    SetNonBlocking(in.get());
    if (pending.empty()) in.reset();
  }

  using Clock = std::chrono::steady_clock;
  const bool limited = options.timeout.count() > 0;
  const auto deadline = Clock::now() + options.timeout;
  std::optional<Clock::time_point> readUntil;  // set once the child has exited
  while (out.get() >= 0 || err.get() >= 0) {
    const auto now = Clock::now();
    if (readUntil && now >= *readUntil) break;
    if (!readUntil && limited && now >= deadline) {
      result.timedOut = true;
      break;
    }
    pollfd fds[4];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1, exitIdx = -1;
    if (out.get() >= 0) fds[outIdx = n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[errIdx = n++] = {err.get(), POLLIN, 0};
    if (in.get() >= 0) fds[inIdx = n++] = {in.get(), POLLOUT, 0};
    if (!readUntil && exitFd.get() >= 0) fds[exitIdx = n++] = {exitFd.get(), POLLIN, 0};
    auto until = Clock::time_point::max();
    if (readUntil) {
      until = *readUntil;
    } else {
      if (limited) until = deadline;
      if (exitFd.get() < 0) until = std::min(until, now + std::chrono::milliseconds(50));
    }
    int wait = -1;
    if (until != Clock::time_point::max()) {
      wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
    }
    int rc = ::poll(fds, static_cast<nfds_t>(n), wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!readUntil && ((exitIdx >= 0 && (fds[exitIdx].revents & POLLIN)) || (exitFd.get() < 0 && HasExited(pid)))) {
      readUntil = Clock::now() + kExitGrace;
    }
    // One copy of each stream; the order is kept as run lengths, so the combined text
    // is only built when someone asks for it.
    auto drain = [&](int idx, Fd& fd, std::string& into, bool fromErr) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      // Straight into the stream's text: no second copy through a buffer.
      ReserveFor(into, kReadChunk);
      const size_t had = into.size();
      ssize_t got = -1;
      into.resize_and_overwrite(std::max(into.capacity(), had + kReadChunk), [&](char* p, size_t n) {
        got = ::read(fd.get(), p + had, n - had);
        return had + static_cast<size_t>(std::max<ssize_t>(got, 0));
      });
      if (got > 0) {
        auto& order = result.arrival;
        if (!order.empty() && order.back().first == fromErr) {
          order.back().second += static_cast<size_t>(got);
        } else {
          order.emplace_back(fromErr, static_cast<size_t>(got));
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(outIdx, out, result.out, false);
    drain(errIdx, err, result.err, true);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in.get(), pending.data(), pending.size());
      if (put > 0) pending.remove_prefix(static_cast<size_t>(put));
      // A child that stops reading (EPIPE) just gets no more input.
      if (pending.empty() || (put < 0 && errno != EAGAIN && errno != EINTR)) in.reset();
    }
  }
  in.reset();
  out.reset();
  err.reset();
  if (!result.timedOut && !HasExited(pid)) {
    // The streams are closed but the tool still runs: it has the rest of its time.
    if (!limited) {
      WaitExited(pid);
    } else {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      result.timedOut = !AwaitExit(pid, exitFd.get(), std::max(left, std::chrono::milliseconds(0)));
    }
  }
  // The tool is done; whatever it left running goes with it.
  if (result.timedOut) {
    Terminate(pid, group, exitFd.get(), kKillGrace);
  } else if (group) {
    Signal(pid, group, SIGKILL);
  }
  // Sharing this program's group, the run's group is ours: what stayed in it goes with the
  // run, and what the tool detached into a group or session of its own lives until the
  // quit, as it does when the run has a session of its own.
  if (!group) KillMarked(mark, /*prefix=*/false, ::getpgrp());
  if (tty) tty->End(result.timedOut);
  // Short answers give back the room of their reads; a long one keeps its block, whose
  // untouched pages cost nothing, instead of being copied once more. So does one that
  // fills most of the spare it was read into: a copy would only be fresh pages to fault in.
  for (std::string* s : {&result.out, &result.err}) {
    if (s->size() <= kLarge && s->capacity() >= kSmallestSpare && s->size() < s->capacity() / 2) {
      // A short answer read into the spare buffer: the answer is copied out, the buffer kept.
      std::string spare = std::move(*s);
      s->assign(spare);
      RecycleOutput(std::move(spare));
    }
    if (s->capacity() < kSmallestSpare && s->capacity() - s->size() > 4096) s->shrink_to_fit();
  }

  // The exit is waited for without reaping, so a kill from KillRunningChildren can never
  // hit a recycled process id.
  WaitExited(pid);
  Decode(ReapRegistered(pid), result);
  return result;
}

void SetCapturedRunsShareTerminal(bool share) {
  gShareTerminal.store(share);
  if (!share) SetRunTerminalHost(nullptr);
}

void KillRunningChildren() {
  // Held to the end, the lock keeps every one of them unreaped, so no id is recycled.
  std::lock_guard lock(gChildrenMu);
  gQuitting = true;
  EndListedChildren();
}

void KillRunningChildrenFromSignal() {
  // No lock here (its holder may be the thread this handler interrupted): the flag keeps
  // the ids unreaped instead, and a child that starts from now on ends at once.
  gEnding.store(true);
  EndListedChildren();
}

namespace {

[[nodiscard]] Result<int> runOnConsole(const std::vector<std::string>& argv,
                                       const std::vector<std::pair<std::string, std::string>>& extraEnv,
                                       bool nullInput) {
  IgnoreSIGPIPE();
  auto path = Resolve(argv);
  if (!path) return Fail(path.error());
  FileActions fa;
  if (nullInput) fa.Open(0, "/dev/null", O_RDONLY);
  if (auto ok = fa.status(); !ok) return Fail(ok.error());
  SpawnAttr attr;

  // Like system(): while the child owns the console, the interrupt and quit keys are its
  // alone (it shares our process group, so it gets them too).
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  // Listed like every run, so an ending signal ends it too (alone: its group is ours).
  auto pid = SpawnRegistered(false, [&] { return Spawn(*path, argv, fa, attr, extraEnv); });
  if (pid) WaitExited(*pid);
  int status = pid ? ReapRegistered(*pid) : 0;
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  if (!pid) return Fail(pid.error());
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

[[nodiscard]] Result<int> RunInteractive(const std::vector<std::string>& argv,
                                         const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  return runOnConsole(argv, extraEnv, /*nullInput=*/false);
}

[[nodiscard]] Result<int> RunOnConsoleNoInput(const std::vector<std::string>& argv,
                                              const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  return runOnConsole(argv, extraEnv, /*nullInput=*/true);
}

[[nodiscard]] Status StartDetached(const std::vector<std::string>& argv) {
  auto path = Resolve(argv);
  if (!path) return Fail(path.error());
  FileActions fa;
  fa.Open(0, "/dev/null", O_RDONLY);
  fa.Open(1, "/dev/null", O_WRONLY);
  fa.Open(2, "/dev/null", O_WRONLY);
  if (auto ok = fa.status(); !ok) return Fail(ok.error());
  SpawnAttr attr(/*newSession=*/true);
  auto pid = Spawn(*path, argv, fa, attr, {});
  if (!pid) return Fail(pid.error());
  // Nobody awaits the outcome, but the child must not linger as a zombie.
  const TerminalSignalsHeld held;
  std::thread([p = *pid] { Reap(p); }).detach();
  return {};
}

std::string RunResult::combined() const {
  if (arrival.empty()) return out + err;
  std::string all;
  all.reserve(out.size() + err.size());
  std::size_t atOut = 0, atErr = 0;
  for (const auto& [fromErr, n] : arrival) {
    const std::string& from = fromErr ? err : out;
    std::size_t& at = fromErr ? atErr : atOut;
    all.append(from, std::min(at, from.size()), n);
    at += n;
  }
  return all;
}

Error ExitError(const RunResult& result) {
  if (result.timedOut) return Error("timed out", "timeout");
  if (result.signal != 0) {
    const char* d = ::sigdescr_np(result.signal);
    std::string name = d ? d : std::to_string(result.signal);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Error("signal: " + name, "signal");
  }
  return Error(fmt::format("exit status {}", result.exitCode), "exit");
}

Result<std::unique_ptr<StreamingChild>> StreamingChild::Start(const RunOptions& options) {
  IgnoreSIGPIPE();
  auto path = Resolve(options.argv);
  if (!path) return Fail(path.error());
  auto outPipe = MakePipe();
  if (!outPipe) return Fail(outPipe.error());
  auto errPipe = MakePipe();
  if (!errPipe) return Fail(errPipe.error());
  FileActions fa;
  ::posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(fa.get(), outPipe->write.get(), 1);
  ::posix_spawn_file_actions_adddup2(fa.get(), errPipe->write.get(), 2);
  // A group of its own in any case; once the full-screen UI runs, a session of its own too.
  SpawnAttr attr(/*newSession=*/!gShareTerminal.load());
  if (gShareTerminal.load()) {
    ::posix_spawnattr_setpgroup(attr.get(), 0);
    short flags = 0;
    ::posix_spawnattr_getflags(attr.get(), &flags);
    ::posix_spawnattr_setflags(attr.get(), static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }
  auto spawned = SpawnRegistered(true, [&] { return Spawn(*path, options.argv, fa, attr, options.extraEnv); });
  if (!spawned) return Fail(spawned.error());
  outPipe->write.reset();
  errPipe->write.reset();
  return std::unique_ptr<StreamingChild>(
      new StreamingChild(*spawned, outPipe->read.release(), errPipe->read.release()));
}

StreamingChild::~StreamingChild() {
  bool exited;
  {
    std::lock_guard lock(mu_);
    exited = exited_;
  }
  if (!exited) {
    Stop();
    WaitExited(pid_);
    std::lock_guard lock(mu_);
    if (!exited_) {
      Decode(ReapRegistered(pid_), result_);
      exited_ = true;
    }
  }
}

RunResult StreamingChild::Wait() {
  WaitExited(pid_);
  std::lock_guard lock(mu_);
  if (!exited_) {
    Decode(ReapRegistered(pid_), result_);
    exited_ = true;
  }
  return result_;
}

void StreamingChild::Stop() {
  {
    std::lock_guard lock(mu_);
    if (exited_) return;
    ::killpg(pid_, SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu_);
      if (exited_) return;
    }
    if (HasExited(pid_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard lock(mu_);
  if (!exited_) ::killpg(pid_, SIGKILL);
}

}  // namespace tarnwig::platform
