// The real terminal through ncursesw.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#undef lines
#undef columns

#include <signal.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/platform/console_stops.hpp"
#include "internal/platform/thread_signals.hpp"
#include "internal/tui/input_decoder.hpp"
#include "internal/tui/screen.hpp"
#include "internal/tui/text.hpp"

namespace tarnwig::tui {

using platform::Fail;
using platform::Wrapped;
namespace {

// State the signal handlers read; set up before they are installed. The stop, continue
// and resize handlers run on the UI thread alone (every other thread blocks them), the
// ending ones on any thread.
struct termios g_savedTermios;
// The modes the UI runs in, put back after the program was stopped and continued.
struct termios g_progTermios;
std::atomic<bool> g_progKept{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
struct Seq {
  char bytes[512];
  size_t len = 0;
};
Seq g_restoreSeq;  // gives the terminal back (colours, keypad, cursor, screen, paste mode)
Seq g_resumeSeq;   // takes it again after a stop
std::atomic<bool> g_cursesActive{false};
std::atomic<int> g_winchFd{-1};

// Pasted text comes between ESC[200~ and ESC[201~ while this mode is on.
constexpr char kPasteOn[] = "\033[?2004h";
constexpr char kPasteOff[] = "\033[?2004l";

constexpr std::array<int, 10> kEndSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                             SIGBUS,  SIGFPE, SIGILL, SIGABRT, SIGPIPE};
struct sigaction g_oldActions[65];
struct sigaction g_oldWinch, g_oldStop, g_oldCont;

void WriteSeq(const Seq& s) {
  if (s.len) (void)!::write(STDOUT_FILENO, s.bytes, s.len);
}

// Async-signal-safe: puts the terminal back, then lets the signal end the process as
// it would have (through whatever handler was there before).
void OnEndSignal(int sig) {
  const int saved = errno;
  if (g_cursesActive.exchange(false)) {
    WriteSeq(g_restoreSeq);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
  }
  ::sigaction(sig, &g_oldActions[sig], nullptr);
  ::raise(sig);
  errno = saved;
}

void OnWinch(int) {
  const int saved = errno;
  int fd = g_winchFd.load();
  uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  errno = saved;
}

// Async-signal-safe. Takes the terminal (again): the modes the UI runs in, its screen,
// paste marking, and a full repaint.
void TakeTerminalBack() {
  if (!g_cursesActive) return;
  if (g_progKept) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_progTermios);
  WriteSeq(g_resumeSeq);
  OnWinch(0);
}

std::atomic<bool> g_stopping{false};

// Async-signal-safe: the terminal goes back to the shell as it was, then the process
// stops as the signal asks; once continued (or when the stop was discarded, as it is for
// an orphaned process group) the UI takes the terminal again.
void OnStop(int sig) {
  const int saved = errno;
  g_stopping = true;
  if (g_cursesActive) {
    WriteSeq(g_restoreSeq);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
  }
  platform::StopAsByDefault(sig);
  TakeTerminalBack();
  g_stopping = false;
  errno = saved;
}

// Async-signal-safe. After a stop that ran no handler of ours (SIGSTOP) the shell may
// have changed the modes and turned paste marking off.
void OnContinue(int) {
  const int saved = errno;
  if (!g_stopping) TakeTerminalBack();
  errno = saved;
}

void AppendBytes(Seq& seq, const char* s, size_t n) {
  if (seq.len + n < sizeof seq.bytes) {
    std::memcpy(seq.bytes + seq.len, s, n);
    seq.len += n;
  }
}

void AppendCap(Seq& seq, const char* name) {
  char* s = ::tigetstr(const_cast<char*>(name));
  if (!s || s == reinterpret_cast<char*>(-1)) return;
  AppendBytes(seq, s, std::strlen(s));
}

void WritePasteMode(bool on) {
  if (on)
    (void)!::write(STDOUT_FILENO, kPasteOn, sizeof kPasteOn - 1);
  else
    (void)!::write(STDOUT_FILENO, kPasteOff, sizeof kPasteOff - 1);
}

class TerminalScreen final : public Screen {
 public:
  ~TerminalScreen() override { Fini(); }

  Status Init() override {
    if (active_) return {};
    // Character handling only: numbers keep the C locale's format everywhere.
    std::setlocale(LC_CTYPE, "");
    if (MB_CUR_MAX == 1) std::setlocale(LC_CTYPE, "C.UTF-8");
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
      return Fail("no terminal: standard input and output must be a terminal", "no-terminal");
    const char* term = std::getenv("TERM");
    if (!term || !*term) return Fail("no terminal: TERM is not set", "no-terminal");
    int err = 0;
    if (::setupterm(term, STDOUT_FILENO, &err) != OK)
      return Fail("unusable terminal: TERM \"" + std::string(term) + "\" is not in the terminal database",
                  "bad-terminal");
    g_restoreSeq = Seq{};
    AppendCap(g_restoreSeq, "sgr0");
    AppendCap(g_restoreSeq, "rmkx");
    AppendCap(g_restoreSeq, "cnorm");
    AppendCap(g_restoreSeq, "rmcup");
    AppendBytes(g_restoreSeq, kPasteOff, sizeof kPasteOff - 1);
    g_resumeSeq = Seq{};
    AppendCap(g_resumeSeq, "smcup");
    AppendCap(g_resumeSeq, "smkx");
    AppendCap(g_resumeSeq, "civis");
    AppendBytes(g_resumeSeq, kPasteOn, sizeof kPasteOn - 1);
    ::del_curterm(cur_term);
    ::tcgetattr(STDIN_FILENO, &g_savedTermios);

    winchFd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    g_winchFd = winchFd_.get();
    InstallSignals();

    screen_ = ::newterm(term, stdout, stdin);
    if (!screen_) {
      RemoveSignals();
      return Fail("unusable terminal: cannot start TERM \"" + std::string(term) + "\"", "bad-terminal");
    }
    ::set_term(screen_);
    active_ = true;
    SetModes();
    // The input is read here, byte by byte, not by ncurses: it would wait no longer than
    // its escape delay for the rest of a paste marker, and drop the rest of a read after
    // a byte that is not UTF-8.
    decoder_ = InputDecoder();
    AddTerminalKeys(decoder_);
    events_.clear();
    next_ = 0;
    g_cursesActive = true;
    WritePasteMode(true);
    if (::has_colors()) {
      ::start_color();
      ::use_default_colors();
    }
    colors_ = ::has_colors() ? COLORS : 0;
    direct_ = ::tigetflag(const_cast<char*>("RGB")) > 0 || colors_ >= 0x1000000;

    epollFd_.reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = STDIN_FILENO;
    ::epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, STDIN_FILENO, &ev);
    ev.data.fd = winchFd_.get();
    ::epoll_ctl(epollFd_.get(), EPOLL_CTL_ADD, winchFd_.get(), &ev);
    shown_ = CellGrid();
    return {};
  }

  void Fini() override {
    if (!active_) return;
    // A stop, continue or resize now waits until the handlers are gone: one in the middle
    // of the teardown would take the terminal again after it was given back.
    const platform::TerminalSignalsHeld held;
    ::endwin();
    g_cursesActive = false;
    WritePasteMode(false);
    ::delscreen(screen_);
    screen_ = nullptr;
    active_ = false;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
    RemoveSignals();
    epollFd_.reset();
    // No handler can be writing to it (they are gone, and the signals held) when the number
    // is handed out again.
    g_winchFd = -1;
    winchFd_.reset();
    pairs_.clear();
  }

  Size GetSize() override {
    int h = 0, w = 0;
    getmaxyx(stdscr, h, w);
    return Size{w, h};
  }

  void Present(const CellGrid& grid, bool full) override {
    if (!active_) return;
    if (full || shown_.Width() != grid.Width() || shown_.Height() != grid.Height()) {
      ::clearok(curscr, TRUE);
      shown_ = CellGrid(grid.Width(), grid.Height());
      full = true;
    }
    for (CellPos p : ChangedCells(shown_, grid, full)) {
      const Cell& c = grid.At(p.x, p.y);
      wchar_t wc[3] = {static_cast<wchar_t>(c.ch), static_cast<wchar_t>(c.combining), 0};
      // Control characters never reach the terminal.
      if (IsControl(c.ch)) wc[0] = L' ', wc[1] = 0;
      if (IsControl(c.combining)) wc[1] = 0;
      attr_t a = A_NORMAL;
      if (c.style.attrs & AttrBold) a |= A_BOLD;
      if (c.style.attrs & AttrDim) a |= A_DIM;
      if (c.style.attrs & AttrReverse) a |= A_REVERSE;
      if (c.style.attrs & AttrUnderline) a |= A_UNDERLINE;
      int pair = Pair(c.style.fg, c.style.bg);
      cchar_t cc;
      ::setcchar(&cc, wc, a, short(pair < 32768 ? pair : 0), &pair);
      mvwadd_wch(stdscr, p.y, p.x, &cc);
    }
    shown_ = grid;
    ::wnoutrefresh(stdscr);
    ::doupdate();
  }

  int InputFd() override { return epollFd_.get(); }

  std::optional<ScreenEvent> ReadEvent() override {
    if (!active_ || suspended_) return std::nullopt;
    uint64_t v;
    if (winchFd_ && ::read(winchFd_.get(), &v, sizeof v) == sizeof v) {
      ReadSize();
      return ScreenEvent{ScreenEvent::Type::Resize, {}};
    }
    // Clears the epoll readiness of the eventfd; the terminal's stays while bytes wait.
    epoll_event evs[4];
    (void)::epoll_wait(epollFd_.get(), evs, 4, 0);
    // Reads until a read completes an event or nothing is left; with nothing read, the
    // time alone may complete one (a lone ESC, a paste whose end never came).
    if (next_ == events_.size()) events_.clear(), next_ = 0;
    bool readAny = false;
    while (events_.empty()) {
      char buf[4096];
      pollfd p{STDIN_FILENO, POLLIN, 0};
      ssize_t n = 0;
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        if (!readAny) decoder_.Feed({}, InputDecoder::Clock::now(), events_);
        break;
      }
      readAny = true;
      decoder_.Feed(std::string_view(buf, size_t(n)), InputDecoder::Clock::now(), events_);
    }
    if (next_ == events_.size()) return std::nullopt;
    return ScreenEvent{ScreenEvent::Type::Key, std::move(events_[next_++])};
  }

  std::optional<std::chrono::steady_clock::time_point> InputDeadline() override {
    if (!active_ || suspended_) return std::nullopt;
    if (next_ < events_.size()) return std::chrono::steady_clock::time_point{};
    return decoder_.Deadline();
  }

  void DropInput() override {
    if (!active_ || suspended_) return;
    // What was decoded but not yet read, and what the terminal still holds.
    events_.clear();
    next_ = 0;
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    decoder_.Drop(InputDecoder::Clock::now());
  }

  void Suspend() override {
    if (!active_) return;
    {
      // A continue in the middle would take the terminal again after it was given back.
      const platform::TerminalSignalsHeld held;
      ::endwin();
      g_cursesActive = false;
    }
    WritePasteMode(false);
    // A Ctrl-C typed for the child must not end the program behind it.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ign, nullptr);
    ::sigaction(SIGQUIT, &ign, nullptr);
    suspended_ = true;
  }

  Status Resume() override {
    if (!active_ || !suspended_) return {};
    suspended_ = false;
    ::tcgetattr(STDIN_FILENO, &g_savedTermios);
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGQUIT, &sa, nullptr);
    ::reset_prog_mode();
    SetModes();
    // What the child left half read is none of ours.
    decoder_.Reset();
    events_.clear();
    next_ = 0;
    g_cursesActive = true;
    WritePasteMode(true);
    ReadSize();
    ::clearok(curscr, TRUE);
    shown_ = CellGrid();
    refresh();
    return {};
  }

 private:
  void SetModes() {
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    ::nodelay(stdscr, TRUE);
    ::curs_set(0);
    ::intrflush(stdscr, FALSE);
    // A frame is written whole even while keys wait: a question is on the terminal once
    // Present returns, which is when the application lets keys answer it.
    ::typeahead(-1);
    g_progKept = false;
    if (::tcgetattr(STDIN_FILENO, &g_progTermios) == 0) g_progKept = true;
  }

  // The key strings of this terminal's entry, so one that differs from the usual forms
  // is still known.
  static void AddTerminalKeys(InputDecoder& d) {
    static const struct {
      const char* cap;
      Key key;
      uint8_t mods;
    } kCaps[] = {
        {"kcuu1", Key::Up, ModNone},     {"kcud1", Key::Down, ModNone},    {"kcub1", Key::Left, ModNone},
        {"kcuf1", Key::Right, ModNone},  {"kLFT", Key::Left, ModShift},    {"kRIT", Key::Right, ModShift},
        {"kri", Key::Up, ModShift},      {"kind", Key::Down, ModShift},    {"khome", Key::Home, ModNone},
        {"kend", Key::End, ModNone},     {"kpp", Key::PgUp, ModNone},      {"knp", Key::PgDn, ModNone},
        {"kdch1", Key::Delete, ModNone}, {"kich1", Key::Insert, ModNone},  {"kcbt", Key::Backtab, ModNone},
        {"kent", Key::Enter, ModNone},   {"kbs", Key::Backspace, ModNone}, {"kf1", Key::F1, ModNone},
        {"kf2", Key::F2, ModNone},       {"kf3", Key::F3, ModNone},        {"kf4", Key::F4, ModNone},
        {"kf5", Key::F5, ModNone},       {"kf6", Key::F6, ModNone},        {"kf7", Key::F7, ModNone},
        {"kf8", Key::F8, ModNone},       {"kf9", Key::F9, ModNone},        {"kf10", Key::F10, ModNone},
        {"kf11", Key::F11, ModNone},     {"kf12", Key::F12, ModNone},
    };
    for (const auto& c : kCaps) {
      char* s = ::tigetstr(const_cast<char*>(c.cap));
      if (s && s != reinterpret_cast<char*>(-1)) d.AddKey(s, Event::Of(c.key, c.mods));
    }
  }

  void ReadSize() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      ::resize_term(ws.ws_row, ws.ws_col);
    shown_ = CellGrid();
  }

  void InstallSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndSignals) {
      // A broken pipe is ignored process-wide by the runner; keep it that way.
      struct sigaction cur {};
      ::sigaction(s, nullptr, &cur);
      g_oldActions[s] = cur;
      if (s == SIGPIPE && cur.sa_handler == SIG_IGN) continue;
      ::sigaction(s, &sa, nullptr);
    }
    struct sigaction w {};
    w.sa_handler = OnWinch;
    w.sa_flags = SA_RESTART;
    sigemptyset(&w.sa_mask);
    ::sigaction(SIGWINCH, &w, &g_oldWinch);
    // Ours, not ncurses' own: it would neither give back the paste mode nor take it again.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &g_oldStop);
    struct sigaction cont {};
    cont.sa_handler = OnContinue;
    cont.sa_flags = SA_RESTART;
    sigemptyset(&cont.sa_mask);
    ::sigaction(SIGCONT, &cont, &g_oldCont);
  }

  void RemoveSignals() {
    for (int s : kEndSignals) ::sigaction(s, &g_oldActions[s], nullptr);
    ::sigaction(SIGWINCH, &g_oldWinch, nullptr);
    ::sigaction(SIGTSTP, &g_oldStop, nullptr);
    ::sigaction(SIGCONT, &g_oldCont, nullptr);
  }

  int ColorNumber(Color c) const { return TerminalColor(c, colors_, direct_); }

  static uint64_t Encode(Color c) {
    uint64_t kind = c.IsDefault() ? 0 : c.IsBasic() ? 1 : c.IsPalette() ? 2 : 3;
    uint64_t v = kind == 0 ? 0 : kind == 3 ? uint64_t(c.ToRgb()) : uint64_t(c.Index());
    return (kind << 24) | v;
  }

  int Pair(Color fg, Color bg) {
    uint64_t key = (Encode(fg) << 32) | Encode(bg);
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    int p = colors_ ? ::alloc_pair(ColorNumber(fg), ColorNumber(bg)) : 0;
    if (p < 0) p = 0;
    pairs_.emplace(key, p);
    return p;
  }

  SCREEN* screen_ = nullptr;
  bool active_ = false, suspended_ = false, direct_ = false;
  int colors_ = 0;
  platform::UniqueFd epollFd_, winchFd_;
  CellGrid shown_;
  std::unordered_map<uint64_t, int> pairs_;
  InputDecoder decoder_;
  std::vector<Event> events_;  // decoded; those from next_ on are not yet read
  size_t next_ = 0;
};

}  // namespace

std::shared_ptr<Screen> NewTerminalScreen() { return std::make_shared<TerminalScreen>(); }

}  // namespace tarnwig::tui
