/*
 * Checks the dashboard's cell formatters against fixed inputs. It covers the RAM and cost text,
 * and how one out-of-range value reads in the box cells, the detail rows, the footer sums and the
 * market and rent formatters. It also covers the state and power columns, the escaping of outside
 * text, the details rows for a minimal and a full box, and the footer string in both themes.
 */
#include "internal/ui/dashboard/box_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/printf.h>

#include "internal/tui/text.hpp"
#include "internal/ui/dashboard/box_list.hpp"
#include "internal/ui/market/market_filters.hpp"
#include "internal/ui/rent/rent_rules.hpp"

namespace tarnwig::ui {
namespace {

TEST(Cells, RAMAndCostFormats) {
  struct Case {
    double ram;
    std::string want;
  } rams[] = {{16, "16G"}, {3.75, "3.8G"}, {0, "--"}, {-1, "--"}, {0.5, "0.5G"}};
  for (const auto& c : rams) EXPECT_EQ(formatRAM(c.ram), c.want) << c.ram;
  EXPECT_EQ(formatCost(0, false), "$0.00");
  EXPECT_EQ(formatCost(0, true), "~$0.00");
  EXPECT_EQ(formatCost(12.345, false), "$12.35");
}

// A size or price no provider can mean (negative, overflowing, not finite) is unknown in
// every formatter: never a wrapped-around integer or a column-wide figure.
TEST(Cells, OutOfRangeQuantitiesShowAsUnknown) {
  // Each case gives one input and what four formatters should show for it: box RAM, box cost,
  // market price and market RAM.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char *ram, *cost, *price, *marketRam;
  } cases[] = {
      {16, "16G", "$16.00", "$16.000", "16.0"},
      {0, "--", "$0.00", "--", "0.0"},
      {-2, "--", "--", "--", "--"},
      {1e20, "--", "--", "--", "--"},
      {9.3e18, "--", "--", "--", "--"},
      {1e6, "--", "--", "--", "--"},
      {inf, "--", "--", "--", "--"},
      {std::nan(""), "--", "--", "--", "--"},
  };
  const ColorTheme& t = DarkTheme();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(formatRAM(c.v), c.ram);
    EXPECT_EQ(formatCost(c.v, false), c.cost);
    EXPECT_EQ(formatPrice(c.v), c.price);
    EXPECT_EQ(ramCellText(c.v), c.marketRam);
    // Whether a value is known is read from the cost column, since "--" there means unknown; zero
    // counts as known.
    const bool known = std::string(c.cost) != "--";
    // The price is shown in the hint role when it is unknown or zero: 16 is not a hint, while 0
    // and -2 are.
    EXPECT_EQ(priceRole(c.v) == CellRole::Hint, !known || c.v == 0);
    models::Box b;
    b.RAMGb = c.v;
    b.CostPerMonth = c.v;
    // VCPU takes the same value only when it fits an int64 (finite and below 9e18), so 9.3e18,
    // 1e20, infinity and NaN all get INT64_MIN.
    b.VCPU = std::isfinite(c.v) && std::fabs(c.v) < 9e18 ? static_cast<std::int64_t>(c.v) : INT64_MIN;
    auto cells = boxRowCells(b, t);
    EXPECT_EQ(cells[5].text, c.ram);
    EXPECT_EQ(cells[6].text, c.cost);
    // CHIPS shows a number only for a positive known value: 16 gives "16", while 0 and 1e6 give
    // "--".
    EXPECT_EQ(cells[4].text, c.v > 0 && known ? fmt::sprintf("%d", b.VCPU) : std::string("--"));
    // No VMSize is set, so there is no Type row: the 9 base rows plus CHIPS, RAM and cost make 12.
    EXPECT_EQ(detailRows(b, t).size(), c.v > 0 && known ? 12u : 9u);  // CHIPS, RAM and cost rows only when known
    // The footer adds only positive known costs, so 0, -2 and the unknown values add nothing.
    EXPECT_EQ(footerSums({b}).monthly, c.v > 0 && known ? c.v : 0);
    models::Offer o;
    o.ProviderSKU = "cx22";
    o.VCPU = b.VCPU;
    o.RAMGb = c.v;
    o.Arch = "x86";
    // The chip text shows a zero count ("0v x86") and uses "--v" only when the value is unknown.
    EXPECT_EQ(chipCellText(o), known ? fmt::sprintf("%dv x86", o.VCPU) : std::string("--v x86"));
    // VCPU and RAM are equal here, so both fields print o.VCPU; for 16 this gives "cx22 (16 vCPU,
    // 16 GB)".
    EXPECT_EQ(formatOfferDisplay(o),
              c.v > 0 && known ? fmt::sprintf("cx22 (%d vCPU, %d GB)", o.VCPU, o.VCPU) : std::string("cx22"));
  }
}

TEST(Cells, StateAndPowerColumns) {
  const ColorTheme& t = DarkTheme();
  struct Case {
    std::string state, power, wantState;
    Color wantStateColor;
    std::string wantPower;
    Color wantPowerColor;
  } cases[] = {
      {"running", "on", "running", t.RunningColor, "ON", t.RunningColor},
      {"stopped", "off", "stopped", t.StoppedColor, "OFF", t.StoppedColor},
      {"unknown", "off", "error", t.ErrorColor, "OFF", t.StoppedColor},
      {"creating", "off", "creating...", t.WarningColor, "OFF", t.StoppedColor},
      {"deleting", "ON", "deleting", t.PrimaryText, "OFF", t.StoppedColor},
  };
  for (const auto& c : cases) {
    models::Box b;
    b.State = c.state;
    b.PowerState = c.power;
    auto cells = boxRowCells(b, t);
    EXPECT_EQ(cells[3].text, c.wantState);
    EXPECT_EQ(cells[3].color, c.wantStateColor) << c.state;
    EXPECT_EQ(cells[7].text, c.wantPower);
    EXPECT_EQ(cells[7].color, c.wantPowerColor) << c.power;
    // A Box whose VCPU is left at its default shows "--" in CHIPS.
    EXPECT_EQ(cells[4].text, "--");
  }
}

TEST(Cells, OutsideTextIsEscaped) {
  models::Box b;
  b.Name = "[red]x";
  b.Region.ID = "[::b]fsn1";
  auto cells = boxRowCells(b, DarkTheme());
  // The escaped text differs from the raw name, yet stripping tags gives the raw name back, so the
  // tags display as written.
  EXPECT_NE(cells[0].text, "[red]x");
  EXPECT_EQ(tui::StripTags(cells[0].text), "[red]x");
  EXPECT_EQ(tui::StripTags(cells[2].text), "[::b]fsn1");
}

TEST(DetailRows, MinimalBoxHasNineRows) {
  models::Box b;
  b.Region.ID = b.Region.Name = "eastus";
  b.State = "unknown";
  auto rows = detailRows(b, DarkTheme());
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "ID:", "Name:", "Cloud:", "Region:", "Zone/RG:", "State:", "Public IP:", "SSH User:", "OS:"}));
  // The region row is "Name (ID)", here the same word twice.
  EXPECT_EQ(rows[3].value.text, "eastus (eastus)");
  EXPECT_EQ(rows[5].value.text, "unknown");
  // An empty OS name and family show "unknown" in the success colour.
  EXPECT_EQ(rows[8].value.text, "unknown");
  EXPECT_EQ(rows[8].value.color, DarkTheme().SuccessColor);
}

TEST(DetailRows, FullBoxAndColours) {
  const ColorTheme& t = LightTheme();
  models::Box b;
  b.VMSize = "cx22";
  b.VCPU = 2;
  b.RAMGb = 16;
  b.CostPerMonth = 12.5;
  b.State = "stopped";
  b.OSName = "Windows Server 2022";
  auto rows = detailRows(b, t);
  // Thirteen rows: the nine base rows plus Type, CHIPS, RAM and cost. Type sits after Zone/RG,
  // which moves State to 6, OS to 9 and RAM to 11.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[5].label, "Type:");
  EXPECT_EQ(rows[6].value.color, t.ErrorColor);  // stopped is an error colour here
  EXPECT_EQ(rows[9].value.color, t.WarningColor);
  EXPECT_EQ(rows[11].value.text, "16.0 GB");
  EXPECT_EQ(rows.back().label, "Est. Cost:");
  EXPECT_EQ(rows.back().value.text, "$12.50 / month");
  b.OSName = "";
  b.OSFamily = "FreeBSD";
  // "FreeBSD" contains "bsd" once lowercased, so it gets the info colour.
  EXPECT_EQ(detailRows(b, t)[9].value.color, t.InfoColor);
}

TEST(FooterText, CountsAllSumsPositiveCosts) {
  std::vector<models::Box> boxes(3);
  boxes[0].CostPerMonth = 4.5;
  boxes[1].CostPerMonth = 0;
  boxes[2].CostPerMonth = -3;
  // The count includes all three boxes, but only 4.5 is summed, since 0 and -3 are not above zero.
  EXPECT_EQ(footerText(boxes, DarkTheme()),
            " [darkgray]Press 'h' for help | Boxes: [white]3[darkgray] | Total Cost: [green]$4.50/mo[-]");
  // An empty list gives a count of 0 and a total of $0.00, with the light theme's hex colour tags.
  EXPECT_EQ(footerText({}, LightTheme()),
            " [#506482]Press 'h' for help | Boxes: [#141e32]0[#506482] | Total Cost: [green]$0.00/mo[-]");
}

}  // namespace
}  // namespace tarnwig::ui
