/*
 * Turns a Box into ready-to-draw text and colour. formatRAM and formatCost render quantities,
 * using "--" for an unknown value. boxRowCells fills the eight table cells in kBoxColumns order.
 * detailRows lists the details page's labelled rows, adding Type, CHIPS, RAM and cost only when
 * they are known. footerText renders footerSums with theme tags. All outside text goes through
 * tui::Escape, so tags inside a name are shown literally rather than applied.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/dashboard/box_cells.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "internal/platform/strings.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/dashboard/box_list.hpp"

namespace tarnwig::ui {

using models::Box;

std::string formatRAM(double gb) {
  // !(gb > 0) rejects zero, negatives and NaN, since any comparison with NaN is false.
  // KnownQuantity turns away the rest; the tests expect 1e6 and infinity to give "--".
  if (!(gb > 0) || !models::KnownQuantity(gb)) return "--";
  // Whole sizes print without a decimal (16 gives "16G"), and others print with one (3.75 gives
  // "3.8G").
  if (gb == std::floor(gb)) return platform::Sprintf("%dG", static_cast<long long>(gb));
  return platform::Sprintf("%.1fG", gb);
}

std::string formatCost(double perMonth, bool estimated) {
  // Unlike RAM, a zero cost is shown: 0 gives "$0.00", while -2 gives "--".
  if (!models::KnownQuantity(perMonth)) return "--";
  // The "~" marks an estimate: 12.5 estimated gives "~$12.50".
  return estimated ? platform::Sprintf("~$%.2f", perMonth) : platform::Sprintf("$%.2f", perMonth);
}

std::array<CellText, 8> boxRowCells(const Box& b, const ColorTheme& t) {
  CellText state;
  // A state of "unknown" is shown as "error". A state that is not recognised, such as "deleting",
  // is shown as its escaped raw text in the primary colour.
  if (b.State == models::kStateRunning)
    state = {"running", t.RunningColor};
  else if (b.State == models::kStateStopped)
    state = {"stopped", t.StoppedColor};
  else if (b.State == models::kStateUnknown)
    state = {"error", t.ErrorColor};
  else if (b.State == models::kStateCreating)
    state = {"creating...", t.WarningColor};
  else
    state = {tui::Escape(b.State), t.PrimaryText};
  // The value must equal kPowerOn exactly; the tests show that "ON" in capitals counts as OFF.
  bool on = b.PowerState == models::kPowerOn;
  return {{
      {tui::Escape(b.Name), t.AccentColor, true},
      {tui::Escape(b.Cloud), t.InfoColor},
      {tui::Escape(b.Region.ID), t.PrimaryText},
      state,
      {b.VCPU > 0 && models::KnownQuantity(b.VCPU) ? platform::Sprintf("%d", b.VCPU) : std::string("--"), t.InfoColor},
      {formatRAM(b.RAMGb), t.InfoColor},
      {formatCost(b.CostPerMonth, b.CostEstimated), t.SuccessColor},
      {on ? "ON" : "OFF", on ? t.RunningColor : t.StoppedColor},
  }};
}

namespace {}  // namespace

// Nine rows are always present, from ID through OS; Type, CHIPS, RAM and Est. Cost are added when
// known, for at most 13 rows.
std::vector<DetailRow> detailRows(const Box& b, const ColorTheme& t) {
  using tui::Escape;
  std::vector<DetailRow> rows;
  rows.push_back({"ID:", {Escape(b.ID), t.PrimaryText}});
  rows.push_back({"Name:", {Escape(b.Name), t.AccentColor}});
  rows.push_back({"Cloud:", {Escape(b.Cloud), t.InfoColor}});
  // Formatted first and escaped after, so both the name and the ID are escaped, for example
  // "eastus (eastus)".
  rows.push_back({"Region:", {Escape(platform::Sprintf("%s (%s)", b.Region.Name, b.Region.ID)), t.PrimaryText}});
  rows.push_back({"Zone/RG:", {Escape(b.ResourceGroup), t.HintText}});
  if (!b.VMSize.empty()) rows.push_back({"Type:", {Escape(b.VMSize), t.PrimaryText}});
  Color stateColor = t.PrimaryText;
  // Unlike the table, a stopped box is coloured as an error here, and "unknown" keeps the primary
  // colour.
  if (b.State == models::kStateRunning)
    stateColor = t.RunningColor;
  else if (b.State == models::kStateStopped)
    stateColor = t.ErrorColor;
  else if (b.State == models::kStateCreating)
    stateColor = t.WarningColor;
  rows.push_back({"State:", {Escape(b.State), stateColor}});
  rows.push_back({"Public IP:", {Escape(b.PublicIP), t.InfoColor}});
  rows.push_back({"SSH User:", {Escape(b.SSHUser), t.PrimaryText}});
  // Falls back from OS name to family, then to "unknown".
  std::string os = !b.OSName.empty() ? b.OSName : !b.OSFamily.empty() ? b.OSFamily : "unknown";
  std::string osLower = platform::Lower(os);
  // Matches on the lowercased text: "Windows Server 2022" gets the warning colour, "FreeBSD" gets
  // info, and anything else, including "unknown", gets success.
  Color osColor = osLower.find("windows") != std::string::npos ? t.WarningColor
                  : osLower.find("bsd") != std::string::npos   ? t.InfoColor
                                                               : t.SuccessColor;
  rows.push_back({"OS:", {Escape(os), osColor}});
  using models::KnownQuantity;
  if (b.VCPU > 0 && KnownQuantity(b.VCPU)) rows.push_back({"CHIPS:", {platform::Sprintf("%d", b.VCPU), t.InfoColor}});
  if (b.RAMGb > 0 && KnownQuantity(b.RAMGb))
    rows.push_back({"RAM:", {platform::Sprintf("%.1f GB", b.RAMGb), t.InfoColor}});
  // The cost row needs a cost above zero, while the table cell still shows "$0.00".
  if (b.CostPerMonth > 0 && KnownQuantity(b.CostPerMonth))
    rows.push_back({"Est. Cost:", {platform::Sprintf("$%.2f / month", b.CostPerMonth), t.SuccessColor}});
  return rows;
}

std::string footerText(const std::vector<Box>& boxes, const ColorTheme& t) {
  FooterSums s = footerSums(boxes);
  std::string hint = colorToStyleTag(t.HintText);
  // The count covers every box, but the total sums only positive known costs. The hint tag is set
  // again after the count, and the total always uses a literal green tag.
  return platform::Sprintf(" [%s]Press 'h' for help | Boxes: [%s]%d[%s] | Total Cost: [green]$%.2f/mo[-]", hint,
                           colorToStyleTag(t.PrimaryText), s.count, hint, s.monthly);
}

}  // namespace tarnwig::ui
