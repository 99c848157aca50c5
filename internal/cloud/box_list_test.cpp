/*
 * Checks that a list handed to RecycleBoxList lends its room to the next TakeBoxList only when the
 * kept room fits the request and both sizes are in the kept range, and that of two recycled lists
 * the larger is the one kept.
 */
#include "internal/cloud/box_list.hpp"

#include <gtest/gtest.h>

namespace tarnwig::cloud {
namespace {

// One box, so recycling has a box to drop, in a list reserved for at least `room` boxes.
std::vector<models::Box> ListWithRoom(std::size_t room) {
  std::vector<models::Box> list;
  list.reserve(room);
  list.push_back(models::Box{.ID = "1", .Name = "web-1"});
  return list;
}

TEST(BoxListTest, ARecycledListsRoomServesTheNextListing) {
  struct Case {
    const char* what;
    std::size_t kept, asked;
    bool reused;
  } cases[] = {
      {"large enough", 4000, 3000, true},
      {"just enough", 4000, 4000, true},
      {"too small for the listing", 1000, 3000, false},
      {"a short listing makes its own", 4000, 100, false},
      {"a huge list is not kept", 60000, 55000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<models::Box> old = ListWithRoom(c.kept);
    // The capacity reserve actually gave, which can exceed the request; a reused list brings
    // exactly this room.
    const std::size_t room = old.capacity();
    RecycleBoxList(std::move(old));
    EXPECT_TRUE(old.empty());
    std::vector<models::Box> next = TakeBoxList(c.asked);
    EXPECT_TRUE(next.empty());
    // A list made new has just the room asked for.
    EXPECT_EQ(next.capacity(), c.reused ? room : c.asked);
    // Whatever room is left kept must not leak into the next case.
    RecycleBoxList(TakeBoxList(300));
    (void)TakeBoxList(300);
  }
}

TEST(BoxListTest, TheLargerOfTwoRecycledListsIsKept) {
  std::vector<models::Box> small = ListWithRoom(1000), large = ListWithRoom(5000);
  // The larger buffer: 5000 beats 1000, both lie between 256 and 50000, so taking 2000 returns
  // this same storage.
  const models::Box* room = large.data();
  RecycleBoxList(std::move(large));
  RecycleBoxList(std::move(small));
  EXPECT_EQ(TakeBoxList(2000).data(), room);
}

}  // namespace
}  // namespace tarnwig::cloud
