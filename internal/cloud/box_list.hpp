// Room for box lists, kept from one listing to the next. A listing of thousands of boxes
// fills megabytes, and on pages the process does not hold yet each costs a fault and a
// clearing, much of the work of putting the boxes in place. The box refresh gives a list
// back once it is done with it; the next listing builds into that room. Any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "internal/models/models.hpp"

namespace tarnwig::cloud {

// An empty list with room for at least `capacity` boxes: the kept room when it is large
// enough, else new.
std::vector<models::Box> TakeBoxList(std::size_t capacity);

// Keeps the room of a list no longer needed (its boxes go now) for TakeBoxList: one list,
// the larger. A short list is just freed. The list is left empty.
void RecycleBoxList(std::vector<models::Box>&& list);

}  // namespace tarnwig::cloud
