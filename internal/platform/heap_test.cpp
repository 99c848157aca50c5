#include "internal/platform/heap.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>

#include <barrier>
#endif

namespace tarnwig::platform {
namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// The allocator's arenas in use, from its own report.
int Arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* f = ::open_memstream(&text, &size);
  ::malloc_info(0, f);
  std::fclose(f);
  int n = 0;
  for (std::string_view s(text, size); s.find("<heap nr=") != std::string_view::npos; ++n)
    s.remove_prefix(s.find("<heap nr=") + 1);
  std::free(text);
  return n;
}

TEST(TuneHeap, ThreadsThatAllocateAtOnceShareOneArena) {
  // A fresh process: the test binary's earlier threads have arenas of their own already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TuneHeap();
        constexpr int kThreads = 4;
        std::barrier met(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([&met] {
            std::vector<std::string> texts;
            for (int i = 0; i < 200; ++i) texts.emplace_back(40, 'x');
            // All alive at once, so none can take over an arena another thread left.
            met.arrive_and_wait();
          });
        }
        for (auto& t : threads) t.join();
        std::exit(Arenas());
      },
      ::testing::ExitedWithCode(1), "");
}

#endif

}  // namespace
}  // namespace tarnwig::platform
