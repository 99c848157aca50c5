#include "internal/platform/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace tarnwig::platform {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Each way a guard can let go of its descriptor closes it, and a guard moved from holds
// nothing, so it cannot close the number again once the system hands it out anew.
TEST(UniqueFdTest, ClosesOnceOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(UniqueFd guard)> drop;
  } cases[] = {
      {"destroyed", [](UniqueFd) {}},
      {"reset",
       [](UniqueFd g) {
         EXPECT_EQ(g.reset(), 0);
         EXPECT_EQ(g.get(), -1);
       }},
      {"moved out and destroyed",
       [](UniqueFd g) {
         { UniqueFd to(std::move(g)); }
         EXPECT_EQ(g.get(), -1);  // NOLINT(bugprone-use-after-move)
       }},
      {"assigned over", [](UniqueFd g) { g = UniqueFd(openNull()); }},
      {"moved onto another guard",
       [](UniqueFd g) {
         UniqueFd to(openNull());
         const int had = to.get();
         to = std::move(g);
         EXPECT_FALSE(isOpen(had));
         EXPECT_EQ(g.get(), -1);  // NOLINT(bugprone-use-after-move)
       }},
      {"assigned to itself",
       [](UniqueFd g) {
         UniqueFd& self = g;
         g = std::move(self);
         EXPECT_TRUE(isOpen(g.get()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = openNull();
    ASSERT_GE(fd, 0);
    c.drop(UniqueFd(fd));
    EXPECT_FALSE(isOpen(fd));
  }
}

TEST(UniqueFdTest, ReleaseGivesUpWithoutClosing) {
  const int fd = openNull();
  int got = -1;
  {
    UniqueFd g(fd);
    got = g.release();
    EXPECT_FALSE(g);
  }
  EXPECT_EQ(got, fd);
  EXPECT_TRUE(isOpen(fd));
  ::close(fd);
}

TEST(UniqueFdTest, ResetTakesTheNewOneAndReportsTheClose) {
  const int first = openNull();
  const int second = openNull();
  UniqueFd g(first);
  EXPECT_EQ(g.reset(second), 0);
  EXPECT_FALSE(isOpen(first));
  EXPECT_EQ(g.get(), second);
  EXPECT_TRUE(isOpen(second));
  // A descriptor that was closed behind the guard's back shows up as a failed close.
  ::close(second);
  EXPECT_NE(g.reset(), 0);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(g.reset(), 0);
}

}  // namespace
}  // namespace tarnwig::platform
