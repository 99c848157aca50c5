// For test binaries only: a guard for code that must never wait on a FIFO. The code runs
// on its own thread; when it has not returned after a while the guard fails the test and
// opens the FIFO's other side, so the test ends instead of hanging. One FIFO per call.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace tarnwig::platform {

// Makes a FIFO at path, its folders first.
inline void MakeFifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// fn's result; fails the test when fn waited on the FIFO at fifo.
template <typename Fn>
auto ReturnsWithoutWaitingOn(const std::filesystem::path& fifo, Fn fn) {
  auto done = std::async(std::launch::async, std::move(fn));
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "waited on the FIFO " << fifo;
    // A reader held in open() or read() goes on when a writer comes and goes; a writer
    // held in open() needs a reader that stays and drains until it is done.
    if (int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) {
      ::close(w);
    } else if (int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); r >= 0) {
      char buf[4096];
      while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        (void)!::read(r, buf, sizeof buf);
      ::close(r);
    }
  }
  return done.get();
}

}  // namespace tarnwig::platform
