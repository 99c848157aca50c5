#include "internal/ui/dashboard/box_list.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string_view>
#include <tuple>

namespace tarnwig::ui {

bool isPlaceholder(const Box& box) { return box.ID.starts_with("provisioning-"); }

namespace {

bool tableLess(const Box& a, const Box& b) { return std::tie(a.Name, a.Cloud, a.ID) < std::tie(b.Name, b.Cloud, b.ID); }

}  // namespace

void sortBoxes(std::vector<Box>& boxes) {
  // Most updates leave the list in order (a merge keeps it so): one pass settles that.
  if (std::is_sorted(boxes.begin(), boxes.end(), tableLess)) return;
  // Ties broken on cloud and ID: the 60-second refresh must not swap two boxes of the same
  // name between the user's look and their key press. The positions are sorted, then each
  // box moved about once, in place: a box is too large to shift around in every pass of
  // the sort, and a second list of them would be megabytes of fresh memory.
  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t i, std::size_t j) { return tableLess(boxes[i], boxes[j]); });
  // Slot i takes box order[i]: each cycle of that permutation is walked once.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    Box held = std::move(boxes[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      boxes[at] = std::move(boxes[from]);
      order[at] = at;
      at = from;
    }
    boxes[at] = std::move(held);
    order[at] = at;
  }
}

Answer::Answer(std::vector<Box> boxes) : boxes_(std::move(boxes)) {
  // A tool may list a box twice (a paged list that moved between pages, a region named
  // twice): one row per cloud and ID, or the count and the monthly total go up with it.
  // The repeats are found first, in a table of positions (no allocation per box), then
  // left out in one pass.
  const std::size_t n = boxes_.size();
  std::vector<std::uint32_t> slots(std::bit_ceil(std::max<std::size_t>(2 * n, 2)), UINT32_MAX);
  const std::size_t mask = slots.size() - 1;
  std::vector<char> repeat(n, 0);
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& id = boxes_[i].ID;
    if (id.empty()) continue;  // without an ID two boxes cannot be told apart: both stay
    for (std::size_t at = std::hash<std::string_view>{}(id)&mask;; at = (at + 1) & mask) {
      if (slots[at] == UINT32_MAX) {
        slots[at] = static_cast<std::uint32_t>(i);
        break;
      }
      if (boxes_[slots[at]].ID == id) {
        repeat[i] = any = true;
        break;
      }
    }
  }
  if (any) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (repeat[i]) continue;
      if (kept != i) boxes_[kept] = std::move(boxes_[i]);
      ++kept;
    }
    boxes_.resize(kept);
  }
  sortBoxes(boxes_);
}

const Box* Answer::Find(const std::string& cloud, const std::string& id) const {
  auto it = std::find_if(boxes_.begin(), boxes_.end(), [&](const Box& b) { return b.ID == id && b.Cloud == cloud; });
  return it == boxes_.end() ? nullptr : &*it;
}

void Answer::Remove(const std::string& cloud, const std::string& id) {
  std::erase_if(boxes_, [&](const Box& b) { return b.ID == id && b.Cloud == cloud; });
}

void Answer::Put(const Box& box) {
  std::erase_if(boxes_, [&](const Box& b) { return b.ID == box.ID && b.Cloud == box.Cloud; });
  auto at = std::upper_bound(boxes_.begin(), boxes_.end(), box, tableLess);
  boxes_.insert(at, box);
}

std::vector<Box> mergeAnswer(std::vector<Box>& boxes, Answer answer, const std::string& cloud,
                             const std::function<bool(const Box&)>& keepPlaceholder) {
  sortBoxes(boxes);  // one pass when in order already, as the table leaves it
  std::vector<Box>& in = answer.boxes_;
  auto listed = [&](const std::string& name) {
    auto it =
        std::lower_bound(in.begin(), in.end(), name, [](const Box& b, const std::string& n) { return b.Name < n; });
    return it != in.end() && it->Name == name;
  };
  // Drop cloud's boxes but the placeholders still waiting for their box; the order stays.
  auto drops = [&](const Box& b) {
    return b.Cloud == cloud && (!isPlaceholder(b) || (keepPlaceholder ? !keepPlaceholder(b) : listed(b.Name)));
  };
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (drops(boxes[i])) slots.push_back(i);
  // Mostly a refresh lists the boxes it listed before: each answer box then takes the slot
  // of a dropped row, in order, and the other clouds' rows (most of a large list) stay where
  // they are instead of all moving twice. It does when every kept row beside a slot stays
  // strictly before or after the box put there: the list is then the one the merge below
  // makes.
  bool same = !slots.empty() && slots.size() == in.size() && slots.size() < boxes.size();
  for (std::size_t k = 0; k < slots.size() && same; ++k) {
    const std::size_t at = slots[k];
    same =
        (at == 0 || (k > 0 && slots[k - 1] == at - 1) || tableLess(boxes[at - 1], in[k])) &&
        (at + 1 == boxes.size() || (k + 1 < slots.size() && slots[k + 1] == at + 1) || tableLess(in[k], boxes[at + 1]));
  }
  if (same) {
    for (std::size_t k = 0; k < slots.size(); ++k) boxes[slots[k]] = std::move(in[k]);
    return std::move(in);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0, next = 0; i < boxes.size(); ++i) {
    if (next < slots.size() && slots[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) boxes[kept] = std::move(boxes[i]);
    ++kept;
  }
  // All of the list was cloud's: the answer is the new list as it stands.
  if (kept == 0) {
    boxes.swap(in);
    return std::move(in);
  }
  // Else the answer goes in, from the back: both runs are in table order.
  boxes.resize(kept + in.size());
  std::size_t w = boxes.size(), i = kept, j = in.size();
  while (j > 0) {
    if (i > 0 && tableLess(in[j - 1], boxes[i - 1])) {
      boxes[--w] = std::move(boxes[--i]);
    } else {
      boxes[--w] = std::move(in[--j]);
    }
  }
  return std::move(in);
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
    return false;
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
