#include "internal/ui/boxlist.hpp"

#include <algorithm>
#include <tuple>

namespace tarnwig::ui {

bool isPlaceholder(const Box& box) { return box.ID.starts_with("provisioning-"); }

void sortBoxes(std::vector<Box>& boxes) {
  // Ties broken on cloud and ID: the 60-second refresh must not swap two boxes of the same
  // name between the user's look and their key press.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
    return std::tie(a.Name, a.Cloud, a.ID) < std::tie(b.Name, b.Cloud, b.ID);
  });
}

std::vector<Box> mergeAnswer(const std::vector<Box>& current, const std::vector<Box>& answer,
                             const std::string& cloud) {
  std::vector<Box> out;
  out.reserve(current.size() + answer.size());
  for (const Box& b : current) {
    if (b.Cloud != cloud) {
      out.push_back(b);
      continue;
    }
    if (!isPlaceholder(b)) continue;
    bool listed = std::any_of(answer.begin(), answer.end(), [&](const Box& a) { return a.Name == b.Name; });
    if (!listed) out.push_back(b);
  }
  out.insert(out.end(), answer.begin(), answer.end());
  return out;
}

bool setBoxState(std::vector<Box>& boxes, const BoxKey& key, const std::string& state) {
  auto apply = [&](Box& b) {
    b.State = state;
    if (state == models::kStateRunning) b.PowerState = models::kPowerOn;
    if (state == models::kStateStopped) b.PowerState = models::kPowerOff;
  };
  if (!key.id.empty()) {
    for (Box& b : boxes) {
      if (b.ID == key.id && b.Cloud == key.cloud) {
        apply(b);
        return true;
      }
    }
    if (!key.nameFallback) return false;
    // The same cloud's namesake before any other cloud's.
    for (Box& b : boxes) {
      if (b.Name == key.name && b.Cloud == key.cloud) {
        apply(b);
        return true;
      }
    }
  }
  for (Box& b : boxes) {
    if (b.Name == key.name) {
      apply(b);
      return true;
    }
  }
  return false;
}

std::size_t removeBox(std::vector<Box>& boxes, const std::string& cloud, const std::string& id) {
  return std::erase_if(boxes, [&](const Box& b) { return b.ID == id && b.Cloud == cloud; });
}

FooterSums footerSums(const std::vector<Box>& boxes) {
  FooterSums s;
  s.count = boxes.size();
  for (const Box& b : boxes)
    if (b.CostPerMonth > 0 && models::KnownQuantity(b.CostPerMonth)) s.monthly += b.CostPerMonth;
  return s;
}

std::optional<Box> boxAtRow(const std::vector<Box>& boxes, int row) {
  if (row < 1 || static_cast<std::size_t>(row) > boxes.size()) return std::nullopt;
  return boxes[static_cast<std::size_t>(row - 1)];
}

}  // namespace tarnwig::ui
