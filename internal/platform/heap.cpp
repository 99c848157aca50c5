#include "internal/platform/heap.hpp"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwig::platform {

void TuneHeap() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    // A listing is parsed on whichever pool worker runs it, and glibc gives each thread
    // an arena of its own: the small blocks of one listing (every box's texts) are freed
    // into one arena while the next listing fills another, so each worker's arena comes to
    // hold a listing's worth of free memory and the process grows refresh after refresh.
    // One arena reuses what the last listing freed; the workers mostly wait on tools, so
    // they seldom contend for it.
    ::mallopt(M_ARENA_MAX, 1);
    // glibc raises its mapping threshold after the first large block is freed and from then
    // on keeps such blocks in the heap, which then grows with every refresh; a fixed
    // threshold maps each on its own, so it goes back to the system once freed.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  });
#endif
}

}  // namespace tarnwig::platform
