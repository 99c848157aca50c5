#include "internal/activitylog/activitylog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "internal/activitylog/internal.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/outside_text.hpp"
#include "internal/platform/thread_signals.hpp"

namespace tarnwig::activitylog {
namespace {

using platform::Fail;

constexpr std::size_t kQueueCapacity = 256;

struct Entry {
  std::vector<std::string> lines;
  bool withTimestamp = false;
  // Where the entry belongs, found by the thread that logs it: the writer thread reading
  // the environment would race a thread that changes it.
  Result<std::filesystem::path> dir;
};

struct Queue {
  std::mutex mu;
  std::condition_variable notEmpty;
  std::condition_variable notFull;
  std::condition_variable written;
  std::deque<Entry> entries;
  std::uint64_t queued = 0;  // entries ever queued
  std::uint64_t done = 0;    // entries ever handled by the writer
};

// Never destroyed: the detached writer may still use it while static objects go away.
Queue& queue() {
  static Queue* q = new Queue;
  return *q;
}

struct ClockHolder {
  std::mutex mu;
  internal::Clock clock;
};
ClockHolder& clockHolder() {
  static ClockHolder* h = new ClockHolder;
  return *h;
}

std::string logPathFor(const std::filesystem::path& configDir, std::chrono::system_clock::time_point t) {
  std::filesystem::path logs = configDir / "logs";
  (void)configdir::MakeFolders(configDir, 0755);
  (void)::mkdir(logs.c_str(), 0700);
  return (logs / (internal::FormatLocal(t, "%Y-%m-%d") + ".log")).string();
}

void writeFully(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Control characters from outside text would act on a terminal that shows the file (cat,
// tail -f): each goes in as "\xNN". Tab and carriage return stay (tool output has them and
// they do nothing worse than move the cursor). The C1 controls (U+0080..U+009F) and the
// bidirectional controls are written as their escaped bytes, and so is every byte that
// begins no valid UTF-8 character: a lone 0x9b is a CSI to a terminal that takes 8-bit
// controls, and a reader that shows the file must not reorder it.
void appendEscaped(std::string& out, std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  for (std::size_t i = 0; i < line.size();) {
    // Plain printable text, the bulk of every line, is copied a run at a time.
    std::size_t plain = i;
    while (plain < line.size() && static_cast<unsigned char>(line[plain]) >= 0x20 &&
           static_cast<unsigned char>(line[plain]) < 0x7f)
      ++plain;
    out.append(line.substr(i, plain - i));
    if ((i = plain) == line.size()) break;
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      if (c == '\t' || c == '\r') {
        out += line[i];
      } else {
        escape(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = platform::DecodeUTF8(line, i, cp);
    if (len == 0) {
      escape(c);
      ++i;
      continue;
    }
    const bool control = cp <= 0x9f || platform::IsBidiControl(cp);
    for (std::size_t k = 0; k < len; ++k) {
      if (control) {
        escape(static_cast<unsigned char>(line[i + k]));
      } else {
        out += line[i + k];
      }
    }
    i += len;
  }
}

// True when the file's last byte is no line end: an entry was cut short (a full disk, a
// killed run) and the next must not be glued to it.
bool endsMidLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// The day's file of configDir at t, without making its folders.
std::string logFileFor(const std::filesystem::path& configDir, std::chrono::system_clock::time_point t) {
  return (configDir / "logs" / (internal::FormatLocal(t, "%Y-%m-%d") + ".log")).string();
}

// Entries queued together for one folder: one open and close, at one moment, so they land in
// the day's file of that moment (after midnight, the new day's). Opened for reading too, to
// look at the last byte; a FIFO or device there is never waited on. The folders are made
// only when the file cannot be opened.
void writeEntries(const std::filesystem::path& dir, std::span<const Entry> entries) {
  auto now = internal::Now();
  std::string path = logFileFor(dir, now);
  auto fd = platform::OpenRegularFile(path, O_RDWR | O_APPEND | O_CREAT, 0600);
  if (!fd && fd.error().Is(platform::kFileMissing)) {
    path = logPathFor(dir, now);
    fd = platform::OpenRegularFile(path, O_RDWR | O_APPEND | O_CREAT, 0600);
  }
  if (!fd) return;
  std::string stamp = "[" + internal::FormatLocal(now, "%H:%M:%S") + "] ";
  // The mending line end goes in the entries' one write, so another run's entry cannot come
  // between.
  std::string out = endsMidLine(fd->get()) ? "\n" : "";
  for (const auto& e : entries) {
    for (const auto& line : e.lines) {
      if (e.withTimestamp) out += stamp;
      appendEscaped(out, line);
      out += '\n';
    }
  }
  writeFully(fd->get(), out);
}

void writerLoop() {
  Queue& q = queue();
  std::vector<Entry> batch;
  for (;;) {
    {
      std::unique_lock lk(q.mu);
      q.notEmpty.wait(lk, [&] { return !q.entries.empty(); });
      batch.assign(std::make_move_iterator(q.entries.begin()), std::make_move_iterator(q.entries.end()));
      q.entries.clear();
    }
    q.notFull.notify_all();
    // Runs of entries for the same folder (the environment may have named another between).
    for (std::size_t from = 0; from < batch.size();) {
      std::size_t to = from + 1;
      auto same = [&](const Entry& e) {
        return e.dir.has_value() == batch[from].dir.has_value() && (!e.dir || *e.dir == *batch[from].dir);
      };
      while (to < batch.size() && same(batch[to])) ++to;
      if (batch[from].dir) writeEntries(*batch[from].dir, std::span<const Entry>(batch).subspan(from, to - from));
      from = to;
    }
    {
      std::lock_guard lk(q.mu);
      q.done += batch.size();
    }
    batch.clear();
    q.written.notify_all();
  }
}

void startWriterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const platform::TerminalSignalsHeld held;
    std::thread(writerLoop).detach();
  });
}

// Trailing line feeds go; what is left is split at every line feed, inner empty lines kept.
std::vector<std::string> splitLines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

void enqueue(std::vector<std::string> lines, bool withTimestamp) {
  if (lines.empty()) return;
  auto dir = configdir::ConfigDir();
  startWriterOnce();
  Queue& q = queue();
  {
    std::unique_lock lk(q.mu);
    q.notFull.wait(lk, [&] { return q.entries.size() < kQueueCapacity; });
    q.entries.push_back(Entry{std::move(lines), withTimestamp, std::move(dir)});
    ++q.queued;
  }
  q.notEmpty.notify_one();
}

}  // namespace

namespace internal {

void SetClockForTest(Clock clock) {
  std::lock_guard lk(clockHolder().mu);
  clockHolder().clock = std::move(clock);
}

std::chrono::system_clock::time_point Now() {
  std::lock_guard lk(clockHolder().mu);
  return clockHolder().clock ? clockHolder().clock() : std::chrono::system_clock::now();
}

std::string FormatLocal(std::chrono::system_clock::time_point t, const char* format) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

bool DebugSwitchFromEnv() {
  auto on = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
  };
  return on("TARNWIG_DEBUG_LOG") || on("TARNWIG_DEBUG");
}

}  // namespace internal

std::string EscapeControls(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  appendEscaped(out, line);
  return out;
}

void LogText(std::string text) { enqueue(splitLines(text), true); }

bool DebugEnabled() {
  static const bool enabled = internal::DebugSwitchFromEnv();
  return enabled;
}

std::string GetLogDir() {
  auto dir = configdir::ConfigDir();
  if (!dir) return "(unknown)";
  return (*dir / "logs").string();
}

[[nodiscard]] Result<std::string> CurrentLogPath() {
  auto dir = configdir::ConfigDir();
  if (!dir) return Fail(dir.error());
  return logPathFor(*dir, internal::Now());
}

std::string GetLogPath() { return LogPathAt(internal::Now()); }

std::string LogPathAt(std::chrono::system_clock::time_point t) {
  auto dir = configdir::ConfigDir();
  return dir ? logPathFor(*dir, t) : std::string("(unknown)");
}

[[nodiscard]] Status CheckWritable() {
  auto path = CurrentLogPath();
  if (!path) return Fail(path.error());
  auto fd = platform::OpenRegularFile(*path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd) return Fail(fd.error());
  return {};
}

std::size_t LogWriter::Write(std::string_view bytes) {
  enqueue(splitLines(bytes), false);
  return bytes.size();
}

void Flush() {
  Queue& q = queue();
  std::unique_lock lk(q.mu);
  const std::uint64_t target = q.queued;
  q.written.wait(lk, [&] { return q.done >= target; });
}

}  // namespace tarnwig::activitylog
