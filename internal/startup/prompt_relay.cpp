#include "internal/startup/prompt_relay.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "internal/platform/console_stops.hpp"
#include "internal/platform/format.hpp"
#include "internal/startup/print.hpp"
#include "internal/startup/text.hpp"

namespace tarnwig::startup {
namespace {

using Clock = std::chrono::steady_clock;

// What the terminal would show of one line: a carriage return starts it over.
std::string_view lastRewrite(std::string_view piece) {
  while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  const auto cr = piece.rfind('\r');
  return cr == std::string_view::npos ? piece : piece.substr(cr + 1);
}

// Writes all of text to a non-blocking fd; an answer is short, so a full terminal gets a
// moment and no more.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd p{fd, POLLOUT, 0};
    if (n < 0 && errno == EAGAIN && ::poll(&p, 1, 100) > 0) continue;
    return;
  }
}

// While a blind question has the user's terminal without echo, a signal that ends the
// program puts the echo back first and then goes on as it would have (the tool asking used
// to get the signal and do this itself; in a session of its own it no longer does).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gBefore[std::size(kEndingSignals)];
termios gSeeing;
int gSeeingFd = -1;
volatile sig_atomic_t gBlind = 0;

void seeAgainAndPassOn(int sig) {
  if (gBlind) ::tcsetattr(gSeeingFd, TCSANOW, &gSeeing);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &gBefore[i], nullptr);
  }
  ::raise(sig);  // delivered with the disposition from before once this handler returns
}

void armSeeing(int fd, const termios& seeing) {
  gSeeingFd = fd;
  gSeeing = seeing;
  gBlind = 1;
  struct sigaction handler {};
  handler.sa_handler = seeAgainAndPassOn;
  sigemptyset(&handler.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &handler, &gBefore[i]);
}

void disarmSeeing() {
  if (!gBlind) return;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &gBefore[i], nullptr);
  gBlind = 0;
}

bool echoes(int slave) {
  termios t{};
  return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

}  // namespace

RelayedText FormatToolOutput(std::string_view tool, std::string_view output) {
  RelayedText r;
  const std::string name = SanitizeForConsole(tool);
  for (std::size_t at = 0;;) {
    const auto nl = output.find('\n', at);
    const bool last = nl == std::string_view::npos;
    const std::string line = SanitizeForConsole(lastRewrite(output.substr(at, last ? output.npos : nl - at)));
    if (line.find_first_not_of(' ') != std::string::npos) {
      r.text += "  " + name + ": " + line;
      if (last) {
        r.asks = true;
      } else {
        r.text += "\n";
      }
    }
    if (last) break;
    at = nl + 1;
  }
  return r;
}

std::string CutOffNote(std::string_view tool, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return InfoLine(
      platform::Sprintf("%s was cut off at its time limit (%d s) while it asked; what was typed for it is "
                        "dropped",
                        std::string(tool), static_cast<long long>(seconds)));
}

struct PromptRelay::Session {
  platform::RunTerminal t;
  std::string pending;  // written by the tool and not shown yet
  Clock::time_point lastOutput;
  bool queued = false;    // in queue_
  bool skipEcho = false;  // what comes up to the next line end is the terminal's echo of an answer
  bool ending = false;    // Ended was called; its fds are still ours until `gone`
  bool cutOff = false;
  bool gone = false;  // its fds are no longer used here
};

PromptRelay::PromptRelay(RelayOptions options)
    : options_(std::move(options)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  continues_ = platform::ContinueCount();
  platform::WatchContinues(wake_.get());
  task_.emplace(*options_.pool, [this] { loop(); });
}

PromptRelay::~PromptRelay() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake();
  task_->Wait();
  platform::UnwatchContinues(wake_.get());
  if (held_) platform::ReleaseConsoleSettings();
  if (saved_) ::tcsetattr(options_.input, TCSANOW, &*saved_);
  disarmSeeing();
}

void PromptRelay::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void PromptRelay::Began(std::uint64_t id, const platform::RunTerminal& terminal) {
  std::lock_guard lock(mu_);
  auto s = std::make_shared<Session>();
  s->t = terminal;
  s->lastOutput = Clock::now();
  sessions_[id] = std::move(s);
  wake();
}

void PromptRelay::Ended(std::uint64_t id, bool cutOff) {
  std::unique_lock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  std::shared_ptr<Session> s = it->second;
  s->ending = true;
  s->cutOff = cutOff;
  wake();
  changed_.wait(lock, [&] { return s->gone || stop_; });
}

void PromptRelay::Attach(std::function<void()> pause, std::function<void()> resume) {
  std::lock_guard lock(mu_);
  pause_ = std::move(pause);
  resume_ = std::move(resume);
  paused_ = false;
}

void PromptRelay::Detach() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return (!asking_ && queue_.empty()) || stop_; });
  if (paused_ && resume_) resume_();
  paused_ = false;
  pause_ = nullptr;
  resume_ = nullptr;
}

// REQUIRES: mu_ held.
void PromptRelay::hold() {
  if (paused_ || !pause_) return;
  pause_();
  paused_ = true;
}

void PromptRelay::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}};
    std::vector<std::shared_ptr<Session>> watched;
    for (const auto& [id, s] : sessions_) {
      fds.push_back({s->t.master, POLLIN, 0});
      watched.push_back(s);
    }
    const bool reading = asking_ != nullptr;
    if (reading) fds.push_back({options_.input, POLLIN, 0});
    int timeout = -1;
    if (!asking_ && !queue_.empty() && !queue_.front()->gone) {
      const auto left = queue_.front()->lastOutput + options_.quiet - Clock::now();
      timeout = static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    lock.unlock();
    const int rc = ::poll(fds.data(), fds.size(), timeout);
    lock.lock();
    if (rc < 0) continue;  // a signal; nothing to read
    if (fds[0].revents & POLLIN) {
      std::uint64_t n;
      (void)!::read(wake_.get(), &n, sizeof n);
    }
    if (const std::uint64_t c = platform::ContinueCount(); c != continues_) {
      continues_ = c;
      // Stopped and gone on: the shell wrote below the question meanwhile.
      if (asking_) options_.write("\r\033[K" + question_);
    }
    // Sessions stay open here until this loop lets them go (below), even once ending.
    constexpr short kReady = POLLIN | POLLHUP | POLLERR;
    for (std::size_t k = 0; k < watched.size(); ++k) {
      if (fds[k + 1].revents & kReady) readOutput(watched[k]);
    }
    if (reading && asking_ && (fds.back().revents & kReady)) answer();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      const std::shared_ptr<Session> s = it->second;
      if (!s->ending) {
        ++it;
        continue;
      }
      readOutput(s);  // its last words
      if (asking_ == s) finishAsking(/*toolGone=*/true);
      s->gone = true;  // a question still queued is told without its terminal
      it = sessions_.erase(it);
    }
    advance();
    changed_.notify_all();
  }
  changed_.notify_all();
}

// REQUIRES: mu_ held.
void PromptRelay::readOutput(const std::shared_ptr<Session>& session) {
  Session& s = *session;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(s.t.master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::string_view got(buf, static_cast<std::size_t>(n));
    if (s.skipEcho) {
      const auto nl = got.find('\n');
      if (nl == std::string_view::npos) continue;
      got.remove_prefix(nl + 1);
      s.skipEcho = false;
    }
    if (got.empty()) continue;
    s.lastOutput = Clock::now();
    if (asking_.get() == &s) {
      // More from the tool being asked: it shows at once, below its question.
      if (auto r = FormatToolOutput(s.t.tool, got); !r.text.empty()) options_.write("\n" + r.text);
      continue;
    }
    s.pending.append(got);
    if (!s.queued && !FormatToolOutput(s.t.tool, s.pending).text.empty()) {
      s.queued = true;
      queue_.push_back(session);
    }
  }
}

// REQUIRES: mu_ held, asking_ set.
void PromptRelay::answer() {
  char buf[4096];
  ssize_t n = ::read(options_.input, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  Session& s = *asking_;
  std::string line;
  bool done;
  if (n <= 0) {
    // End of input (Ctrl-D at the start of a line): the tool gets an end of input too.
    termios t{};
    line.assign(1, ::tcgetattr(s.t.slave, &t) == 0 ? static_cast<char>(t.c_cc[VEOF]) : '\x04');
    options_.write("\n");
    done = true;
  } else {
    line.assign(buf, static_cast<std::size_t>(n));
    done = line.back() == '\n';
    // The tool's terminal echoes the line back; the user saw it as typed already.
    s.skipEcho = done && echoes(s.t.slave);
  }
  writeAll(s.t.master, line);
  if (done) finishAsking(/*toolGone=*/false);
}

// REQUIRES: mu_ held.
void PromptRelay::advance() {
  while (!asking_ && !queue_.empty()) {
    const std::shared_ptr<Session> s = queue_.front();
    if (!s->gone && Clock::now() - s->lastOutput < options_.quiet) break;
    queue_.pop_front();
    s->queued = false;
    show(s);
  }
  if (!asking_ && queue_.empty() && paused_) {
    paused_ = false;
    if (resume_) resume_();
  }
}

// REQUIRES: mu_ held, nobody asked.
void PromptRelay::show(const std::shared_ptr<Session>& s) {
  RelayedText r = FormatToolOutput(s->t.tool, s->pending);
  s->pending.clear();
  if (r.text.empty()) return;
  hold();
  if (s->gone) {
    // Its run is over: what it wrote is told, and why its question went unanswered.
    options_.write(r.text + (r.asks ? "\n" : ""));
    if (r.asks && s->cutOff) options_.write(CutOffNote(s->t.tool, s->t.limit));
    return;
  }
  if (r.asks) {
    startAsking(s);
    question_ = r.text.substr(r.text.rfind('\n') + 1);
  }
  options_.write(r.text);
}

// REQUIRES: mu_ held, nobody asked.
void PromptRelay::startAsking(const std::shared_ptr<Session>& s) {
  // Before the question shows: keys typed before it was there answer nothing.
  ::tcflush(options_.input, TCIFLUSH);
  termios now{};
  if (::tcgetattr(options_.input, &now) == 0) {
    saved_ = now;
    if (!echoes(s->t.slave)) {
      // The tool reads blind, so does the user; the line end still moves on.
      termios blind = now;
      blind.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      blind.c_lflag |= ECHONL;
      armSeeing(options_.input, now);
      // Held, so that a stop gives the user the echo back and going on takes it again.
      platform::HoldConsoleSettings(options_.input, now, blind);
      held_ = true;
    }
  }
  asking_ = s;
}

// REQUIRES: mu_ held, asking_ set.
void PromptRelay::finishAsking(bool toolGone) {
  const std::shared_ptr<Session> s = std::exchange(asking_, nullptr);
  if (toolGone) {
    // The question is void: its line ends here, and what was typed on it goes.
    options_.write("\n");
    ::tcflush(options_.input, TCIFLUSH);
    if (s->cutOff) options_.write(CutOffNote(s->t.tool, s->t.limit));
  }
  if (held_) platform::ReleaseConsoleSettings();
  held_ = false;
  if (saved_) ::tcsetattr(options_.input, TCSANOW, &*saved_);
  saved_.reset();
  disarmSeeing();
}

}  // namespace tarnwig::startup
