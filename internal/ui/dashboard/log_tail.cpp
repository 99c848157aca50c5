#include "internal/ui/dashboard/log_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (c == '\t' || c == '\n' || c >= 32) out.push_back(s[i]);
    ++i;
  }
  return out;
}

void LogTail::Pass(const std::function<void(std::string)>& onChunk) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) <= pos_) return;
  platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return;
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
