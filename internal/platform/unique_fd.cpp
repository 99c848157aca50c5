#include "internal/platform/unique_fd.hpp"

#include <unistd.h>

namespace tarnwig::platform {

int UniqueFd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  // No retry on EINTR: on Linux the descriptor is gone either way, and a second close
  // could hit one another thread has just opened.
  return old >= 0 ? ::close(old) : 0;
}

}  // namespace tarnwig::platform
