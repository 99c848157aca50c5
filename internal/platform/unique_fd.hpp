// Owns one file descriptor and closes it exactly once: when the guard goes away, is reset
// or is assigned another one. Move-only; not safe to share between threads.
#pragma once

#include <utility>

namespace tarnwig::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { (void)reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the guard is empty after.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes fd. Returns close()'s result, 0 when
  // nothing was held, so a writer can tell that its data did not reach the file.
  int reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tarnwig::platform
