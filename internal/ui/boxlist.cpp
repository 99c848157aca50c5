#include "internal/ui/boxlist.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <tuple>
#include <unordered_set>

namespace tarnwig::ui {

bool isPlaceholder(const Box& box) { return box.ID.starts_with("provisioning-"); }

void sortBoxes(std::vector<Box>& boxes) {
  // Ties broken on cloud and ID: the 60-second refresh must not swap two boxes of the same
  // name between the user's look and their key press. The positions are sorted, then each
  // box moved once: a box is too large to shift around in every pass of the sort.
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const Box& a = boxes[i];
    const Box& b = boxes[j];
    return std::tie(a.Name, a.Cloud, a.ID) < std::tie(b.Name, b.Cloud, b.ID);
  });
  if (std::is_sorted(order.begin(), order.end())) return;
  std::vector<Box> sorted;
  sorted.reserve(boxes.size());
  for (std::size_t i : order) sorted.push_back(std::move(boxes[i]));
  boxes = std::move(sorted);
}

std::vector<Box> mergeAnswer(std::vector<Box> current, std::vector<Box> answer, const std::string& cloud) {
  std::vector<Box> out;
  out.reserve(current.size() + answer.size());
  for (Box& b : current) {
    if (b.Cloud != cloud) {
      out.push_back(std::move(b));
      continue;
    }
    if (!isPlaceholder(b)) continue;
    bool listed = std::any_of(answer.begin(), answer.end(), [&](const Box& a) { return a.Name == b.Name; });
    if (!listed) out.push_back(std::move(b));
  }
  // A tool may print one server twice (paged or regional answers): one row per ID, or the
  // count and the monthly total go up with it.
  std::unordered_set<std::string> seen;
  seen.reserve(answer.size());
  for (Box& a : answer) {
    if (!a.ID.empty() && !seen.insert(a.ID).second) continue;
    out.push_back(std::move(a));
  }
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
