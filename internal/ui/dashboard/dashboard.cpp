// The dashboard page "main": header, box table, ACTIONS list, ACTIVITY LOG panel and
// footer; the help and details pages over it; recolouring after the theme choice.
#include <fmt/printf.h>

#include "internal/tui/layout.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/dashboard/dashboard.hpp"
#include "internal/ui/dashboard/box_cells.hpp"
#include "internal/ui/dashboard/box_details.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

namespace {

// Builds the help page text: a line without a key is copied whole, and a keyed line is indented
// two spaces, its key padded to 11 display columns and then followed by its text. Lines are joined
// by newlines with none at the end; an empty entry still yields a blank line, because the output
// is already non-empty by then.
std::string helpText() {
  struct Line {
    const char* key;  // null: text is a whole line
    const char* text;
  };
  static const Line kLines[] = {
      {nullptr, "[yellow]TARNWIG - Keyboard Shortcuts[-]"},
      {nullptr, ""},
      {nullptr, "[green]Navigation[-]"},
      {"Tab", "Switch focus between panels"},
      {"↑/↓", "Navigate lists"},
      {"Enter", "Select / Open details"},
      {"Esc", "Cancel / Close modal / Back"},
      {nullptr, ""},
      {nullptr, "[green]Dashboard Actions[-]"},
      {"R", "Rent a new BOX"},
      {"O", "Open Offers/Market"},
      {"D", "Delete selected BOX"},
      {"P", "Power on/off BOX"},
      {"M", "Mutate (resize) BOX"},
      {"S", "SSH into BOX"},
      {"F", "Refresh/sync"},
      {nullptr, ""},
      {nullptr, "[green]Market View[-]"},
      {"/", "Jump to search"},
      {"L", "Jump to list"},
      {"s", "Cycle sort column"},
      {"S", "Reverse sort"},
      {"F", "Refresh offers (force fetch)"},
      {nullptr, ""},
      {nullptr, "[green]Other[-]"},
      {"H, ?", "Show this help"},
      {"Q", "Quit"},
      {nullptr, ""},
      {nullptr, "[gray]Press Esc to close, ↑/↓ to scroll...[-]"},
  };
  std::string out;
  for (const Line& l : kLines) {
    if (!out.empty()) out += '\n';
    if (!l.key) {
      out += l.text;
      continue;
    }
    // Padded by display columns: "↑/↓" is three columns but more bytes.
    std::string key = l.key;
    // Worked example: "Enter" is 5 columns wide, so pad is 6 and every text starts two plus eleven
    // columns in. A key of 11 or more columns gets no padding and runs straight into its text.
    int pad = 11 - tui::StringWidth(key);
    out += "  " + key + std::string(pad > 0 ? static_cast<std::size_t>(pad) : 0, ' ') + l.text;
  }
  return out;
}

// An empty box in colour c, used as a spacer around the help text.
tui::WidgetPtr filler(Color c) {
  auto b = tui::Box::New();
  b->SetBackgroundColor(c);
  return b;
}

constexpr const char* kHeaderText = " [yellow::b]TARNWIG[-::-] All the Clouds, one TarnWig.";
}  // namespace

Dashboard::Dashboard(DashboardOptions options) : opts_(std::move(options)), lanes_(newLanes()) {}

std::shared_ptr<tui::TextView> Dashboard::createHeaderBar() {
  const ColorTheme& t = GetTheme();
  header_ = tui::TextView::New();
  header_->SetTags(true);
  header_->SetWrap(false);
  header_->SetScrollable(false);
  header_->SetAlign(tui::Align::Left);
  header_->SetBackgroundColor(t.HeaderBackground);
  header_->SetTextColor(t.PrimaryText);
  header_->SetText(kHeaderText);
  return header_;
}

std::shared_ptr<tui::TextView> Dashboard::createFooterBar() {
  const ColorTheme& t = GetTheme();
  footer_ = tui::TextView::New();
  footer_->SetTags(true);
  footer_->SetWrap(false);
  footer_->SetScrollable(false);
  footer_->SetAlign(tui::Align::Left);
  footer_->SetBackgroundColor(t.FooterBackground);
  footer_->SetTextColor(t.PrimaryText);
  return footer_;
}

// Header and footer span both columns; the box table and the ACTIONS list share the second row;
// the ACTIVITY LOG spans both columns in the third.
tui::WidgetPtr Dashboard::CreateLayout() {
  auto grid = tui::Grid::New();
  grid->SetRows({1, 0, 10, 1});
  grid->SetColumns({0, 25});

  createHeaderBar();
  boxTable_ = NewBoxTable();
  // Before any listing this shows the header and the empty hint. From here on the table reads its
  // rows from boxes_, which lives as long as the dashboard that owns the table.
  boxTable_->Update(boxes_);
  // The widgets' callbacks hold only a weak pointer, so they never keep the dashboard alive and do
  // nothing once it is gone. weak_from_this is empty unless the dashboard is owned by a
  // shared_ptr, and then no callback here would ever run.
  std::weak_ptr<Dashboard> weak = weak_from_this();
  boxTable_->SetSelectedFunc([weak](int row, int) {
    if (auto self = weak.lock()) self->showBoxDetails(row);
  });

  // Turns a member function into a callback with no arguments that calls it on the dashboard while
  // it still exists.
  auto act = [weak](void (Dashboard::*fn)()) {
    return [weak, fn] {
      if (auto self = weak.lock()) ((*self).*fn)();
    };
  };
  actionList_ =
      NewActionPanel({act(&Dashboard::HandleRent), act(&Dashboard::HandleMarket), act(&Dashboard::HandleDelete),
                      act(&Dashboard::HandlePower), act(&Dashboard::HandleMutate), act(&Dashboard::HandleSSH),
                      act(&Dashboard::HandleRefresh), [quit = opts_.quit] {
                        if (quit) quit();
                      }});
  logView_ = NewLogViewer(opts_.app, opts_.scheduler, opts_.logPath);
  logView_->StartTailing();
  createFooterBar();

  grid->AddItem(header_, 0, 0, 1, 2);
  grid->AddItem(boxTable_, 1, 0, 1, 1, true);
  grid->AddItem(actionList_, 1, 1, 1, 1);
  grid->AddItem(logView_, 2, 0, 1, 2);
  grid->AddItem(footer_, 3, 0, 1, 2);
  // Set up together with the layout so rows of the first listing can be priced once offers are
  // cached.
  watchCachedOffers();
  return grid;
}

void Dashboard::UpdateFooter() {
  // Called before the layout exists, there is no footer yet and nothing happens.
  if (!footer_) return;
  footer_->SetText(footerText(boxes_, GetTheme()));
}

void Dashboard::showBoxDetails(int row) {
  // When boxAtRow finds no box for the row, no details page opens.
  auto box = boxAtRow(boxes_, row);
  if (!box) return;
  // Esc removes the page like any other (decideEsc).
  BoxDetailsView view{opts_.pages, *box};
  view.Show();
}

void Dashboard::HandleHelp() {
  const ColorTheme& t = GetTheme();
  auto text = tui::TextView::New();
  text->SetTags(true);
  text->SetScrollable(true);
  text->SetWrap(true);
  text->SetBorder(true);
  text->SetTitle(" HELP ");
  text->SetTitleAlign(tui::Align::Center);
  text->SetBackgroundColor(t.DialogBackground);
  text->SetBorderColor(t.DialogBorder);
  text->SetTitleColor(t.PanelTitle);
  text->SetTextColor(t.PrimaryText);
  text->SetText(helpText());

  auto row = tui::Flex::New(tui::Flex::Direction::Columns);
  row->SetBackgroundColor(t.PanelBackground);
  row->AddItem(filler(t.PanelBackground), 0, 1);
  row->AddItem(text, 55, 0, true);
  row->AddItem(filler(t.PanelBackground), 0, 1);
  auto outer = tui::Flex::New(tui::Flex::Direction::Rows);
  outer->SetBackgroundColor(t.PanelBackground);
  outer->AddItem(filler(t.PanelBackground), 0, 1);
  outer->AddItem(row, 0, 3, true);
  outer->AddItem(filler(t.PanelBackground), 0, 1);
  opts_.pages->AddPage("help", outer, true, true);
  // The focus goes to the text so the arrow keys scroll it.
  opts_.app->SetFocus(text);
}

void Dashboard::SwitchFocus() {
  // Any focus other than the box table, including the ACTIONS list, sends it back to the table.
  if (opts_.app->GetFocus() == boxTable_)
    opts_.app->SetFocus(actionList_);
  else
    opts_.app->SetFocus(boxTable_);
}

// Each widget is recoloured only if it has been built. The footer's text keeps the colours it was
// formatted with until the next UpdateFooter.
void Dashboard::ApplyTheme() {
  const ColorTheme& t = GetTheme();
  if (header_) {
    header_->SetBackgroundColor(t.HeaderBackground);
    header_->SetTextColor(t.PrimaryText);
  }
  if (footer_) {
    footer_->SetBackgroundColor(t.FooterBackground);
    footer_->SetTextColor(t.PrimaryText);
  }
  if (boxTable_) {
    boxTable_->ApplyColors();
    // Update calls Show again, which drops the cached row. Without it, the row read last would
    // keep the cells formatted with the old theme's colours.
    boxTable_->Update(boxes_);
  }
  if (actionList_) actionList_->ApplyColors();
  if (logView_) logView_->ApplyColors();
}

}  // namespace tarnwig::ui
