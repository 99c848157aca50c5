#include "internal/ui/dashboard/box_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwig::ui {
namespace {

Box B(std::string name, std::string cloud, std::string id, std::string state = "running") {
  Box b;
  b.Name = std::move(name);
  b.Cloud = std::move(cloud);
  b.ID = std::move(id);
  b.State = std::move(state);
  return b;
}

std::vector<std::string> Keys(const std::vector<Box>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(b.Name + "/" + b.Cloud + "/" + b.ID);
  return out;
}

TEST(SortBoxes, ByteOrderThenCloudThenID) {
  std::vector<Box> boxes = {B("beta", "aws", "1"), B("web", "vultr", "9"), B("alpha", "gcp", "2"),
                            B("web", "aws", "b"),  B("Zeta", "aws", "3"),  B("web", "aws", "a")};
  sortBoxes(boxes);
  EXPECT_EQ(Keys(boxes), (std::vector<std::string>{"Zeta/aws/3", "alpha/gcp/2", "beta/aws/1", "web/aws/a", "web/aws/b",
                                                   "web/vultr/9"}));
}

// The merge as the App runs it: its list in table order, the answer made ready off the loop.
std::vector<Box> Merged(std::vector<Box> current, std::vector<Box> answer, const std::string& cloud) {
  sortBoxes(current);
  (void)mergeAnswer(current, Answer(std::move(answer)), cloud);
  return current;
}

TEST(MergeAnswer, KeepsOtherCloudsAndUnlistedPlaceholders) {
  std::vector<Box> current = {
      B("a", "aws", "i-1"), B("h1", "hetzner", "11"), B("new", "hetzner", "provisioning-new", "creating"),
      B("gone", "hetzner", "provisioning-gone", "unknown"), B("new", "aws", "provisioning-new", "creating")};
  std::vector<Box> answer = {B("new", "hetzner", "77", "stopped"), B("h2", "hetzner", "12")};
  // h1 dropped (not listed), "new" placeholder replaced by the listed box, the unlisted
  // placeholder and the other cloud's namesake placeholder stay; all in table order.
  EXPECT_EQ(Keys(Merged(current, answer, "hetzner")),
            (std::vector<std::string>{"a/aws/i-1", "gone/hetzner/provisioning-gone", "h2/hetzner/12",
                                      "new/aws/provisioning-new", "new/hetzner/77"}));
}

TEST(MergeAnswer, EmptyAnswerKeepsOnlyPlaceholders) {
  std::vector<Box> current = {B("x", "gcp", "1"), B("p", "gcp", "provisioning-p", "creating")};
  EXPECT_EQ(Keys(Merged(current, {}, "gcp")), (std::vector<std::string>{"p/gcp/provisioning-p"}));
}

TEST(MergeAnswer, OneRowPerIDOfTheAnswer) {
  struct Case {
    const char* name;
    std::vector<Box> answer;
    std::vector<std::string> want;
  } cases[] = {
      {"an ID printed twice",
       {B("web", "vultr", "v-1"), B("db", "vultr", "v-2"), B("web", "vultr", "v-1")},
       {"db/vultr/v-2", "web/vultr/v-1"}},
      {"boxes without an ID are all kept", {B("a", "vultr", ""), B("b", "vultr", "")}, {"a/vultr/", "b/vultr/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Keys(Merged({}, c.answer, "vultr")), c.want) << c.name;
  }
  // The first of an ID's rows stays.
  std::vector<Box> twice = {B("web", "aws", "i-1", "running"), B("web-renamed", "aws", "i-1", "stopped")};
  auto first = Merged({}, twice, "aws");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].State, "running");
  // The footer counts and sums each box once.
  std::vector<Box> answer = {B("web", "aws", "i-1"), B("web", "aws", "i-1")};
  answer[0].CostPerMonth = answer[1].CostPerMonth = 10;
  FooterSums sums = footerSums(Merged({}, answer, "aws"));
  EXPECT_EQ(sums.count, 1u);
  EXPECT_DOUBLE_EQ(sums.monthly, 10);
}

// Thousands of boxes merge inside the list's own room, and the list ends as a full sort
// of the same boxes would leave it, whatever order the tool answered in.
TEST(MergeAnswer, InPlaceAndInTableOrder) {
  std::vector<Box> current, answer;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string((i * 7919) % 5000);
    current.push_back(B("box-" + n, i % 2 ? "aws" : "hetzner", n));
    if (i % 2 == 0) answer.push_back(B("box-" + n + (i % 4 ? "" : "-renamed"), "hetzner", n, "stopped"));
  }
  std::reverse(answer.begin(), answer.end());
  std::vector<Box> want;
  for (const auto& b : current)
    if (b.Cloud != "hetzner") want.push_back(b);
  want.insert(want.end(), answer.begin(), answer.end());
  sortBoxes(want);

  sortBoxes(current);
  current.reserve(6000);
  const Box* room = current.data();
  (void)mergeAnswer(current, Answer(answer), "hetzner");
  EXPECT_EQ(current.data(), room);
  EXPECT_EQ(Keys(current), Keys(want));
}

TEST(SetBoxState, IdentityBeatsName) {
  std::vector<Box> boxes = {B("web", "aws", "i-1", "running"), B("web", "hetzner", "5", "running")};
  boxes[0].PowerState = boxes[1].PowerState = "on";
  ASSERT_TRUE(setBoxState(boxes, {"web", "hetzner", "5"}, "stopped"));
  EXPECT_EQ(boxes[0].State, "running");
  EXPECT_EQ(boxes[1].State, "stopped");
  EXPECT_EQ(boxes[1].PowerState, "off");
  // Known identity that is no longer listed: no namesake takes the state.
  EXPECT_FALSE(setBoxState(boxes, {"web", "hetzner", "6"}, "unknown"));
  EXPECT_EQ(boxes[0].State, "running");
}

// A key with an ID reaches that cloud's box of that ID only: a namesake, on its own cloud
// or another, is never taken for it.
TEST(SetBoxState, AKeyWithAnIDTakesNoNamesake) {
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    int want;  // index that takes the state, -1 none
  };
  const Case cases[] = {
      {"own placeholder",
       {B("my-box", "aws", "i-1", "creating"), B("my-box", "hetzner", "provisioning-my-box", "creating")},
       1},
      {"placeholder gone: the same cloud's namesake", {B("my-box", "hetzner", "9", "stopped")}, -1},
      {"placeholder gone: another cloud's namesake", {B("my-box", "aws", "i-1", "stopped")}, -1},
  };
  for (const auto& c : cases) {
    std::vector<Box> boxes = c.boxes;
    EXPECT_EQ(setBoxState(boxes, {"my-box", "hetzner", "provisioning-my-box"}, "running"), c.want >= 0) << c.name;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      EXPECT_EQ(boxes[i].State == "running", static_cast<int>(i) == c.want) << c.name << " box " << i;
  }
}

TEST(SetBoxState, ByNameFirstInOrderAndPowerRules) {
  struct Case {
    std::string state, wantPower;
  } cases[] = {{"running", "on"}, {"stopped", "off"}, {"unknown", "mid"}, {"creating", "mid"}};
  for (const auto& c : cases) {
    std::vector<Box> boxes = {B("web", "aws", "1", "x"), B("web", "gcp", "2", "x")};
    boxes[0].PowerState = boxes[1].PowerState = "mid";
    ASSERT_TRUE(setBoxState(boxes, {"web", "", ""}, c.state));
    EXPECT_EQ(boxes[0].State, c.state);
    EXPECT_EQ(boxes[0].PowerState, c.wantPower) << c.state;
    EXPECT_EQ(boxes[1].State, "x");
  }
  std::vector<Box> boxes = {B("web", "aws", "1")};
  EXPECT_FALSE(setBoxState(boxes, {"nope", "", ""}, "stopped"));
}

TEST(RemoveBox, ByIDAndCloudOnly) {
  std::vector<Box> boxes = {B("a", "aws", "1"), B("a", "gcp", "1"), B("b", "aws", "2")};
  EXPECT_EQ(removeBox(boxes, "aws", "1"), 1u);
  EXPECT_EQ(Keys(boxes), (std::vector<std::string>{"a/gcp/1", "b/aws/2"}));
}

TEST(BoxAtRow, HeaderAndPastEndAreNothing) {
  std::vector<Box> boxes = {B("a", "aws", "1"), B("b", "aws", "2")};
  EXPECT_FALSE(boxAtRow(boxes, 0));
  EXPECT_FALSE(boxAtRow(boxes, 3));
  EXPECT_FALSE(boxAtRow({}, 1));
  EXPECT_EQ(boxAtRow(boxes, 2)->Name, "b");
}

// A refresh among other clouds' rows: the answer's rows, states and all, land where a full
// sort puts them, whether it lists the same rows again or others of the same count.
TEST(MergeAnswer, ARefreshAmongOtherCloudsRows) {
  const std::vector<Box> current = {B("a", "aws", "1"),      B("a", "vultr", "v1"), B("b", "vultr", "v2"),
                                    B("b", "hetzner", "h2"), B("c", "aws", "3"),    B("d", "vultr", "v4")};
  struct Case {
    const char* name;
    std::vector<Box> answer;
  } cases[] = {
      {"the same rows", {B("a", "vultr", "v1", "off"), B("b", "vultr", "v2", "off"), B("d", "vultr", "v4", "off")}},
      {"one renamed", {B("a", "vultr", "v1", "off"), B("e", "vultr", "v2", "off"), B("d", "vultr", "v4", "off")}},
      {"one replaced", {B("a", "vultr", "v1", "off"), B("b", "vultr", "v9", "off"), B("d", "vultr", "v4", "off")}},
      {"moved past a neighbour", {B("a", "vultr", "v1"), B("bz", "vultr", "v2"), B("c", "vultr", "v4")}},
      {"one more", {B("a", "vultr", "v1"), B("b", "vultr", "v2"), B("d", "vultr", "v4"), B("e", "vultr", "v5")}},
      {"one fewer", {B("a", "vultr", "v1"), B("d", "vultr", "v4", "off")}},
  };
  auto rows = [](const std::vector<Box>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.Name + "/" + b.Cloud + "/" + b.ID + "/" + b.State);
    return out;
  };
  for (const auto& c : cases) {
    std::vector<Box> want;
    for (const auto& b : current)
      if (b.Cloud != "vultr") want.push_back(b);
    want.insert(want.end(), c.answer.begin(), c.answer.end());
    sortBoxes(want);
    EXPECT_EQ(rows(Merged(current, c.answer, "vultr")), rows(want)) << c.name;
  }
}

}  // namespace
}  // namespace tarnwig::ui
