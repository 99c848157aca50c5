#include "internal/cloud/box_list.hpp"

#include <mutex>
#include <utility>

namespace tarnwig::cloud {
namespace {

// Below this the room is cheap to make again; above it, too much to hold on to.
constexpr std::size_t kSmallest = 256;
constexpr std::size_t kLargest = 50000;

std::mutex gSpareMu;
std::vector<models::Box> gSpare;

}  // namespace

std::vector<models::Box> TakeBoxList(std::size_t capacity) {
  std::vector<models::Box> list;
  if (capacity >= kSmallest) {
    std::lock_guard lock(gSpareMu);
    if (gSpare.capacity() >= capacity) list.swap(gSpare);
  }
  list.reserve(capacity);
  return list;
}

void RecycleBoxList(std::vector<models::Box>&& list) {
  std::vector<models::Box> gone = std::move(list);
  list.clear();
  if (gone.capacity() < kSmallest || gone.capacity() > kLargest) return;
  gone.clear();  // the boxes go here, outside the lock
  std::lock_guard lock(gSpareMu);
  if (gone.capacity() > gSpare.capacity()) gSpare.swap(gone);
  // `gone`, the smaller, is freed once the lock is let go.
}

}  // namespace tarnwig::cloud
