#include "internal/ui/dashboard/log_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "internal/platform/outside_text.hpp"
#include "internal/platform/unique_fd.hpp"

namespace tarnwig::ui {

std::string sanitizeLogContent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 27) {
      if (i + 1 >= s.size()) break;
      char next = s[i + 1];
      if (next == '[') {
        std::size_t j = i + 2;
        while (j < s.size()) {
          auto f = static_cast<unsigned char>(s[j]);
          if (f >= 64 && f <= 126) break;
          ++j;
        }
        i = j < s.size() ? j + 1 : s.size();
      } else if (next == ']') {
        std::size_t j = i + 2;
        std::size_t end = s.size();
        while (j < s.size()) {
          if (s[j] == '\a') {
            end = j + 1;
            break;
          }
          if (s[j] == 27 && j + 1 < s.size() && s[j + 1] == '\\') {
            end = j + 2;
            break;
          }
          ++j;
        }
        i = end;
      } else {
        i += 2;
      }
      continue;
    }
    // A name in a log line must not reorder the panel's text after it.
    if (std::size_t bidi = platform::BidiControlAt(s, i)) {
      i += bidi;
      continue;
    }
    if (c == '\t' || c == '\n' || c >= 32) out.push_back(s[i]);
    ++i;
  }
  return out;
}

namespace {

// Where to start reading a file of `size` bytes with at most `budget` of them: after the
// first line end of that window (the line before it is cut), or at the window when it
// holds no line end.
std::uint64_t StartOfLastLines(int fd, std::uint64_t size, std::uint64_t budget) {
  if (size <= budget) return 0;
  const std::uint64_t window = size - budget;
  // From the byte before the window: a line end there means the window starts whole.
  std::uint64_t at = window - 1;
  char buf[1024];
  while (at < size) {
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n <= 0) break;
    if (const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(n)))
      return at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buf) + 1;
    at += static_cast<std::uint64_t>(n);
  }
  return window;
}

}  // namespace

void LogTail::Pass(const std::function<void(std::string)>& onChunk) {
  std::string now = path_();
  if (now != file_) {
    // What the old day's file got after the last pass still shows.
    if (!file_.empty()) ReadNew(onChunk);
    file_ = std::move(now);
    started_ = false;
    pos_ = 0;
  }
  ReadNew(onChunk);
}

void LogTail::ReadNew(const std::function<void(std::string)>& onChunk) {
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (started_ && size <= pos_) return;
  platform::UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  if (!started_) {
    started_ = true;
    pos_ = StartOfLastLines(fd.get(), size, startBytes_);
  }
  if (pos_ > 0 && ::lseek(fd.get(), static_cast<off_t>(pos_), SEEK_SET) < 0) return;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    pos_ += static_cast<std::uint64_t>(n);
    onChunk(sanitizeLogContent(std::string_view(buf, static_cast<std::size_t>(n))));
  }
}

}  // namespace tarnwig::ui
