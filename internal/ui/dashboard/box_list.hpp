// Pure operations on the dashboard's box list: table order, merging one provider's answer,
// setting a box's state and the footer sums. The App calls them on the UI loop only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/ui/common/box_key.hpp"

namespace tarnwig::ui {

using models::Box;

// The state of a rental's row once its create succeeded, until a listing shows the box.
inline constexpr const char* kStateCreated = "pending";

// True for a placeholder standing in for a box under creation.
bool isPlaceholder(const Box& box);

// Table order: name in byte order, then cloud, then ID, so equal names never swap places.
void sortBoxes(std::vector<Box>& boxes);

// One provider's answer made ready for mergeAnswer: one box per ID (the first listed
// stays), in table order. Built off the UI loop, where the work of a long list belongs.
class Answer {
 public:
  explicit Answer(std::vector<Box> boxes);
  const std::vector<Box>& boxes() const { return boxes_; }
  // The answer's box of that cloud and ID, if listed.
  const Box* Find(const std::string& cloud, const std::string& id) const;
  // Leaves out the box of that cloud and ID, if listed.
  void Remove(const std::string& cloud, const std::string& id);
  // Puts `box` in place of the answer's box of its cloud and ID (added when not listed).
  void Put(const Box& box);

 private:
  friend std::vector<Box> mergeAnswer(std::vector<Box>& boxes, Answer answer, const std::string& cloud,
                                      const std::function<bool(const Box&)>& keepPlaceholder);
  std::vector<Box> boxes_;
};

// boxes after cloud's answer, in table order (sorted first if it was not): other clouds' boxes
// and cloud's placeholders that keepPlaceholder keeps stay (without it, those whose name
// the answer lacks), cloud's other boxes go and the answer's come in. No new list is made:
// the boxes move within the two, and when every box was cloud's the answer's list becomes
// boxes. Returns the list left over (the old one or the answer's, emptied or holding the
// boxes that went), whose room the caller may keep for the next listing.
std::vector<Box> mergeAnswer(std::vector<Box>& boxes, Answer answer, const std::string& cloud,
                             const std::function<bool(const Box&)>& keepPlaceholder = {});

// Sets the state of the first box matching key: by cloud and ID when the key has an ID,
// else the first box of that name; "running" and "stopped" also set the power state.
// Returns whether a box matched.
bool setBoxState(std::vector<Box>& boxes, const BoxKey& key, const std::string& state);

// Removes every box with the same ID and cloud; returns how many went.
std::size_t removeBox(std::vector<Box>& boxes, const std::string& cloud, const std::string& id);

struct FooterSums {
  std::size_t count = 0;
  double monthly = 0;  // boxes with a cost above 0 only
};
FooterSums footerSums(const std::vector<Box>& boxes);

// The box under table row `row` (row 0 is the header), if any.
std::optional<Box> boxAtRow(const std::vector<Box>& boxes, int row);

}  // namespace tarnwig::ui
