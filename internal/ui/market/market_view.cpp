/*
 * Drives the market page. Show builds the filter bar, the currency line and the offer table, then
 * starts loading on a pool task, first from the cache and then from a live fetch. Results come
 * back through uiStep, which queues a step on the application loop that is skipped once the view
 * is marked dropped. setOffers stores the offers in the index and rebuilds the GEO choices;
 * ApplyFiltersAndRender then selects and sorts them and hands the visible rows to Content, which
 * formats only the cells the table draws. A finished fetch either replaces the offers or waits in
 * pending_ until the r key loads it, and the currency line says which.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/market/market_view.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <string_view>
#include <utility>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <thread>

#include <fmt/printf.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/geo/clusters.hpp"
#include "internal/geo/display.hpp"
#include "internal/platform/strings.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

using models::Offer;
using tui::Event;
using tui::Key;

namespace {

// Shown in the first cell of the single placeholder row: the loading text before any list is
// given, the other one when a selection comes back empty.
const char* const kLoadingText = "[gray](loading offers...)[-]";
const char* const kNoOffersText = "[gray](no offers found)[-]";

Color roleColor(const ColorTheme& t, CellRole role) {
  switch (role) {
    case CellRole::Primary: return t.PrimaryText;
    case CellRole::Info: return t.InfoColor;
    case CellRole::Hint: return t.HintText;
    case CellRole::Success: return t.SuccessColor;
    case CellRole::Warning: return t.WarningColor;
    case CellRole::Error: return t.ErrorColor;
  }
  // Reached only for a value outside the enumerators.
  return t.PrimaryText;
}

// Read on every render, so the SPOT column follows the variable's current value; only exactly "1"
// shows it.
bool showSpot() {
  const char* v = std::getenv("TARNWIG_SHOW_SPOT");
  return v && std::string_view(v) == "1";
}

// The title within `room` columns: key hints are left out, the first one first, so that
// the sort note at the end stays whole; what still does not fit the frame cuts.
std::string fitTitle(std::string title, int room) {
  const std::size_t open = title.find('(');
  if (open == std::string::npos) return title;
  // Each pass erases from just after '(' through the next " | ", so "(Tab focus | / search | ..."
  // becomes "(/ search | ..."; the loop stops once the title fits, once "sort=" directly follows
  // '(', or when no separator is left.
  while (tui::TaggedWidth(title) > room && title.compare(open + 1, 5, "sort=") != 0) {
    const std::size_t next = title.find(" | ", open);
    if (next == std::string::npos) break;
    title.erase(open + 1, next + 3 - (open + 1));
  }
  return title;
}

// The offer table, its frame title fitted to its width at every draw (a resize included).
class MarketTable : public tui::Table {
 public:
  void Draw(tui::Canvas& canvas) override {
    if (GetTitle() != shown_) full_ = GetTitle();  // set anew since the last draw
    // Two columns fewer, for the left and right frame border.
    shown_ = fitTitle(full_, GetRect().width - 2);
    SetTitle(shown_);
    tui::Table::Draw(canvas);
  }

 private:
  std::string full_, shown_;
};

}  // namespace

// The table's cells, computed for the rows being drawn only.
class MarketView::Content : public tui::TableContent {
 public:
  // Loading shows the loading text; Rows shows the offers, or the empty text when there are none.
  enum class Mode { Loading, Rows };
  Mode mode = Mode::Loading;
  // Owned copies: the table may be drawn while the view is going away.
  std::vector<const Offer*> rows;
  OfferList keep;
  std::shared_ptr<const OfferIndex::ClusterMap> clusters;
  std::vector<MarketColumn> columns = marketColumns(false);
  MarketSort sortBy = SortPRICE;
  bool desc = false;
  ColorTheme theme{};

  bool placeholder() const { return mode == Mode::Loading || rows.empty(); }
  // One header row, plus either one placeholder row or one row per offer.
  int RowCount() const override { return 1 + (placeholder() ? 1 : static_cast<int>(rows.size())); }
  int ColumnCount() const override { return static_cast<int>(columns.size()); }

  bool GetCell(int row, int col, tui::TableCell& out) const override {
    // Cells outside the table give false, so nothing is drawn there.
    if (col < 0 || col >= ColumnCount() || row < 0 || row >= RowCount()) return false;
    out = tui::TableCell{};
    out.align = tui::Align::Center;
    const MarketColumn& c = columns[static_cast<std::size_t>(col)];
    if (row == 0) {
      out.bold = true;
      out.hasBackground = true;
      // Columns without a sort key carry -1, which equals no MarketSort, so GEO and SPOT never
      // show the arrow.
      if (c.sortKey == sortBy) {
        out.text = fmt::format("{} {}", c.header, desc ? "↓" : "↑");
        out.color = theme.SortHeaderText;
        out.background = theme.SortHeaderBackground;
      } else {
        out.text = std::string(c.header);
        out.color = theme.TableHeaderText;
        out.background = theme.TableHeaderBackground;
      }
      return true;
    }
    if (placeholder()) {
      // Only the first cell of the placeholder row has content; the others report nothing.
      if (col != 0) return false;
      out.text = mode == Mode::Loading ? kLoadingText : kNoOffersText;
      out.color = theme.HintText;
      out.expansion = 1;
      return true;
    }
    // Row 1 is the first offer, since row 0 is the header.
    const Offer& o = *rows[static_cast<std::size_t>(row - 1)];
    out.hasBackground = true;
    out.background = theme.PanelBackground;
    out.color = theme.PrimaryText;
    std::string_view h = c.header;
    if (h == "GEO") {
      // A region missing from the cluster map gets an empty label, so the cell shows the region ID
      // alone.
      auto it = clusters->find(OfferIndex::RegionKey(o.Region));
      // Texts taken from offer data are escaped so that brackets in them are not read as style
      // tags; the RAM and price texts are built from numbers and go in unescaped.
      out.text = tui::Escape(geoCellText(it == clusters->end() ? std::string() : it->second, o.Region.ID));
    } else if (h == "CLOUD") {
      out.text = tui::Escape(o.Cloud);
      out.color = theme.InfoColor;
    } else if (h == "SKU") {
      out.text = tui::Escape(o.ProviderSKU);
    } else if (h == "CHIP") {
      out.text = tui::Escape(chipCellText(o));
    } else if (h == "RAM") {
      out.text = ramCellText(o.RAMGb);
    } else if (h == "$/HR") {
      out.text = formatPrice(o.PricePerHour);
      out.color = roleColor(theme, priceRole(o.PricePerHour));
    } else if (h == "SPOT") {
      out.text = formatPrice(o.SpotPricePerHour);
      out.color = roleColor(theme, spotRole(o.SpotPricePerHour));
    } else {
      out.text = tui::Escape(o.Perf);
      out.color = theme.HintText;
    }
    return true;
  }
};

MarketView::MarketView(MarketDeps deps) : deps_(std::move(deps)) {
  // The fetcher is made with the view, so the key handler and LoadOffers reach the same one.
  fetcher_ = std::make_shared<OfferFetcher>(deps_.sources, deps_.fetch);
}

std::shared_ptr<MarketView> NewMarketView(MarketDeps deps) { return std::make_shared<MarketView>(std::move(deps)); }

std::string MarketView::regionLabel(const models::Region& r) const { return index_.LabelOf(r); }

std::string MarketView::currentText(const std::shared_ptr<tui::DropDown>& d) const {
  return d ? d->GetCurrentOption().second : std::string();
}

// Without a pool in the deps, the process-wide one runs the task.
void MarketView::spawn(std::function<void()> fn) { (deps_.tasks ? deps_.tasks : platform::Tasks())->Go(std::move(fn)); }

void MarketView::uiStep(std::function<void()> fn) {
  // A step is discarded when there is no application, before Show has built the page, or once the
  // view is marked dropped.
  if (!deps_.app || !root_ || dropped_.load()) return;
  // The shared pointer keeps the view alive until the queued step runs, even if the page was
  // removed in the meantime.
  auto self = shared_from_this();
  (void)deps_.app->QueueUpdateDraw([self, fn = std::move(fn)] {
    // Checked again at run time, because the view may be dropped between queueing and running.
    if (!self->dropped_.load()) fn();
  });
}

tui::WidgetPtr MarketView::Show() {
  const ColorTheme& t = GetTheme();
  auto styleDrop = [&](const std::shared_ptr<tui::DropDown>& d, const char* label) {
    d->SetLabel(label);
    d->SetBackgroundColor(t.InputBackground);
    d->SetFieldTextColor(t.InputText);
    d->SetFieldBackgroundColor(t.InputBackground);
    d->SetLabelColor(t.FormLabel);
    d->SetListStyles({t.PrimaryText, t.PanelBackground, tui::AttrNone},
                     {t.SelectionText, t.SelectionBackground, tui::AttrNone});
  };
  auto styleInput = [&](const std::shared_ptr<tui::InputField>& f, const char* label, const char* placeholder) {
    f->SetLabel(label);
    f->SetPlaceholder(placeholder);
    f->SetBackgroundColor(t.InputBackground);
    f->SetFieldTextColor(t.InputText);
    f->SetFieldBackgroundColor(t.InputBackground);
    f->SetLabelColor(t.FormLabel);
    f->SetPlaceholderColor(t.HintText);
  };
  // Widget callbacks hold only a weak pointer: the view owns the widgets, and a strong pointer
  // would let the view keep itself alive through them.
  std::weak_ptr<MarketView> weak = weak_from_this();
  // A callback that fires without a table does nothing, since rendering needs the table and
  // content built further down.
  auto apply = [weak](const std::string&, int) {
    if (auto self = weak.lock(); self && self->table_) self->ApplyFiltersAndRender();
  };
  auto changed = [weak](const std::string&) {
    if (auto self = weak.lock(); self && self->table_) self->ApplyFiltersAndRender();
  };

  geoDropdown_ = tui::DropDown::New();
  cloudDropdown_ = tui::DropDown::New();
  perfDropdown_ = tui::DropDown::New();
  archDropdown_ = tui::DropDown::New();
  styleDrop(geoDropdown_, "GEO ");
  styleDrop(cloudDropdown_, "CLOUD ");
  styleDrop(perfDropdown_, "PERF ");
  styleDrop(archDropdown_, "ARCH ");
  geoDropdown_->SetOptions({"All"}, apply);
  std::vector<std::string> clouds = {"All"};
  // The CLOUD choices are All plus the id of each cloud profile.
  for (const auto* p : cloud::Profiles()) clouds.push_back(p->id);
  cloudDropdown_->SetOptions(std::move(clouds), apply);
  perfDropdown_->SetOptions({"All", "shared", "dedicated"}, apply);
  archDropdown_->SetOptions({"All", "x86", "arm"}, apply);
  // The table does not exist yet, so these first choices render nothing.
  for (auto& d : {geoDropdown_, cloudDropdown_, perfDropdown_, archDropdown_}) d->SetCurrentOption(0);

  search_ = tui::InputField::New();
  vcpuRange_ = tui::InputField::New();
  ramRange_ = tui::InputField::New();
  styleInput(search_, "FIND ", "search...");
  styleInput(vcpuRange_, "CHIPS ", "1-2");
  styleInput(ramRange_, "RAM ", "2-4");

  table_ = std::make_shared<MarketTable>();
  table_->SetBorder(true);
  table_->SetBorders(true);
  table_->SetBordersColor(t.PanelBorder);
  table_->SetSelectable(true, false);
  table_->SetBackgroundColor(t.PanelBackground);
  table_->SetBorderColor(t.PanelBorder);
  table_->SetTitleColor(t.PanelTitle);
  table_->SetSelectedStyle({t.SelectionText, t.SelectionBackground, tui::AttrNone});
  content_ = std::make_shared<Content>();
  table_->SetContent(content_);
  UpdateTitle();
  // A null list puts the content in loading mode and empties visible_.
  renderTable(nullptr);

  for (auto& f : {search_, vcpuRange_, ramRange_}) f->SetChangedFunc(changed);
  table_->SetSelectedFunc([weak](int row, int) {
    auto self = weak.lock();
    // Row 0 is the header; the placeholder row also fails the check, because visible_ is empty at
    // that time.
    if (!self || row < 1 || static_cast<std::size_t>(row) > self->visible_.size()) return;
    // A copy is passed, since a later setOffers may replace the offers that visible_ points into.
    Offer copy = *self->visible_[static_cast<std::size_t>(row - 1)];
    if (self->deps_.promptRent) self->deps_.promptRent(copy);
  });
  table_->SetInputCapture([weak](const Event& ev) -> std::optional<Event> {
    auto self = weak.lock();
    return self ? self->tableKey(ev) : std::optional<Event>(ev);
  });

  auto bar = tui::Flex::New(tui::Flex::Direction::Columns);
  bar->SetBackgroundColor(t.HeaderBackground);
  // One blank column of the bar between the filters, so that no label ever touches the
  // field before it, also when that field's text is cut.
  struct BarItem {
    tui::WidgetPtr widget;
    int fixed, proportion;
  };
  const BarItem items[] = {{geoDropdown_, 26, 0},  {search_, 0, 1},     {cloudDropdown_, 14, 0}, {perfDropdown_, 16, 0},
                           {archDropdown_, 14, 0}, {vcpuRange_, 14, 0}, {ramRange_, 14, 0}};
  for (const auto& item : items) {
    // A one-column spacer goes before every item except the first.
    if (item.widget != geoDropdown_) bar->AddItem(nullptr, 1, 0);
    bar->AddItem(item.widget, item.fixed, item.proportion);
  }
  // On a narrow screen (below 118 columns) the fixed fields give way, down to their label
  // and "All", the longest option or the placeholder, so that FIND keeps its placeholder
  // and RAM stays in view: at 80 columns everything is at its least.
  const std::pair<tui::WidgetPtr, int> narrowest[] = {{geoDropdown_, 9},   {search_, 14},      {cloudDropdown_, 13},
                                                      {perfDropdown_, 14}, {archDropdown_, 8}, {vcpuRange_, 9},
                                                      {ramRange_, 7}};
  for (const auto& [item, min] : narrowest) bar->SetItemMinSize(item, min);

  currencyBar_ = tui::TextView::New();
  currencyBar_->SetTags(true);
  currencyBar_->SetWrap(false);
  currencyBar_->SetScrollable(false);
  currencyBar_->SetAlign(tui::Align::Left);
  currencyBar_->SetBackgroundColor(t.PanelBackground);
  currencyBar_->SetTextColor(t.PrimaryText);
  UpdateCurrencyBar();

  root_ = tui::Flex::New(tui::Flex::Direction::Rows);
  root_->SetBackgroundColor(t.PanelBackground);
  root_->AddItem(bar, 1, 0);
  root_->AddItem(currencyBar_, 1, 0);
  root_->AddItem(table_, 0, 1, true);
  root_->SetInputCapture([weak](const Event& ev) -> std::optional<Event> {
    auto self = weak.lock();
    return self ? self->pageKey(ev) : std::optional<Event>(ev);
  });

  // The positions matter: in pageKey, '/' focuses index 2 (FIND) and 'l' index 0 (the table).
  focusOrder_ = {table_, geoDropdown_, search_, cloudDropdown_, perfDropdown_, archDropdown_, vcpuRange_, ramRange_};
  focusIdx_ = 0;
  // The table takes the focus when the page is shown (the flex marks it).
  table_->SetBorderColor(t.AccentColor);
  table_->SetTitleColor(t.AccentColor);

  auto self = shared_from_this();
  // Loading starts off the UI loop; the task keeps the view alive until it ends.
  spawn([self] { self->LoadOffers(); });
  return root_;
}

void MarketView::UpdateTitle() {
  if (table_) table_->SetTitle(marketTitle(sortBy_, sortDesc_));
}

void MarketView::UpdateCurrencyBar() {
  if (!currencyBar_) return;
  const ColorTheme& t = GetTheme();
  std::string hint = colorToStyleTag(t.HintText);
  std::string text;
  // A default time point means no offers have been shown yet.
  if (dataAsOf_ == models::TimePoint{}) {
    if (fetchFailed_)
      text = platform::Sprintf(" [%s]Offer fetch failed: no provider answered[-]", colorToStyleTag(t.ErrorColor));
    else
      text = platform::Sprintf(" [%s]Loading offers...[-]", hint);
  } else {
    text = platform::Sprintf(" [%s]Data current as of %s[-]", hint, formatLongStamp(dataAsOf_));
    if (fetchFailed_)
      text += platform::Sprintf("  [%s]Latest fetch failed: showing earlier data[-]", colorToStyleTag(t.ErrorColor));
  }
  // The notice appears while a finished fetch waits in pending_ for the r key.
  if (!pending_.empty())
    text += platform::Sprintf("  [%s]New data available (%d offers)[-]  [%s:%s] r [-:-] [%s]REFRESH[-]",
                              colorToStyleTag(t.WarningColor), pending_.size, colorToStyleTag(t.SelectionText),
                              colorToStyleTag(t.SelectionBackground), colorToStyleTag(t.InfoColor));
  currencyBar_->SetText(std::move(text));
}

void MarketView::ApplyFocusStyles() {
  if (!deps_.app || !table_) return;
  const ColorTheme& t = GetTheme();
  // The accent colours mark the table only while it holds the focus.
  bool focused = deps_.app->GetFocus() == table_;
  table_->SetBorderColor(focused ? t.AccentColor : t.PanelBorder);
  table_->SetTitleColor(focused ? t.AccentColor : t.PanelTitle);
}

void MarketView::focusAt(int idx) {
  if (focusOrder_.empty()) return;
  focusIdx_ = idx;
  if (deps_.app) deps_.app->SetFocus(focusOrder_[static_cast<std::size_t>(idx)]);
  ApplyFocusStyles();
}

void MarketView::FocusNext(bool backward) {
  if (focusOrder_.empty()) return;
  int n = static_cast<int>(focusOrder_.size());
  // Wraps in both directions: with 8 items, going backward from 0 gives (0 + 7) % 8 = 7, and going
  // forward from 7 gives 0.
  focusAt(backward ? (focusIdx_ + n - 1) % n : (focusIdx_ + 1) % n);
}

std::optional<Event> MarketView::pageKey(const Event& ev) {
  if (ev.key == Key::Tab) {
    FocusNext(false);
    return std::nullopt;
  }
  if (ev.key == Key::Backtab) {
    FocusNext(true);
    return std::nullopt;
  }
  if (ev.key == Key::Esc) {
    if (deps_.onClose) deps_.onClose();
    return std::nullopt;
  }
  // In FIND, CHIPS and RAM every other key is typed text, so f, l, r and / act as shortcuts only
  // from the other widgets.
  if (deps_.app) {
    auto f = deps_.app->GetFocus();
    if (f && (f == search_ || f == vcpuRange_ || f == ramRange_)) return ev;
  }
  // Non-rune keys such as arrows and Enter go on to the focused widget.
  if (ev.key != Key::Rune) return ev;
  switch (ev.rune) {
    case U'/': focusAt(2); return std::nullopt;
    case U'f':
    case U'F': {
      auto self = shared_from_this();
      spawn([self] { self->FetchFreshOffers(); });
      return std::nullopt;
    }
    case U'l':
    case U'L': focusAt(0); return std::nullopt;
    case U'r':
    case U'R': LoadPendingOffers(); return std::nullopt;
    default: return ev;
  }
}

std::optional<Event> MarketView::tableKey(const Event& ev) {
  if (ev.IsRune(U's')) {
    // s steps through the keys in enum order and wraps from SKU (5) to CHIP (0); it is caught only
    // while the table has the focus.
    sortBy_ = static_cast<MarketSort>((sortBy_ + 1) % kMarketSortCount);
    ApplyFiltersAndRender();
    return std::nullopt;
  }
  if (ev.IsRune(U'S')) {
    sortDesc_ = !sortDesc_;
    ApplyFiltersAndRender();
    return std::nullopt;
  }
  if (ev.key == Key::Esc) {
    if (deps_.onClose) deps_.onClose();
    return std::nullopt;
  }
  return ev;
}

// The cache is read on this task before the live fetch moves to another, so cached offers can show
// first.
void MarketView::LoadOffers() {
  activitylog::Logf("Market: Loading offers from cache and APIs");
  LoadOffersFromCache();
  auto self = shared_from_this();
  spawn([self] { self->FetchFreshOffers(); });
}

void MarketView::LoadOffersFromCache() {
  auto cached = readCachedOffers(deps_.db.get());
  if (!cached) return;
  // The cached list is dated by cached.oldest, and the currency line reports that time.
  uiStep([this, cached = std::move(*cached)] { ShowOffers(cached.offers, cached.oldest); });
}

void MarketView::ShowOffers(OfferList offers, models::TimePoint asOf) {
  setOffers(std::move(offers), asOf);
  UpdateCurrencyBar();
}

// The fetcher receives the view itself as a shared pointer.
void MarketView::FetchFreshOffers() { fetcher_->Fetch(shared_from_this()); }

void MarketView::ShowLiveLoading() {
  uiStep([this] { renderTable(nullptr); });
}

void MarketView::ShowProgress(const OfferList& gathered, int done, int total) {
  uiStep([this, gathered, done, total] {
    // At each progress step the partial results replace the shown offers, dated now.
    setOffers(gathered, fetcher_->clock().Now());
    // The progress text is written directly, not through UpdateCurrencyBar, and stays until the
    // next UpdateCurrencyBar call.
    if (currencyBar_)
      currencyBar_->SetText(platform::Sprintf(" [%s]Loading offers... %d/%d regions, %d offers so far[-]",
                                              colorToStyleTag(GetTheme().InfoColor), done, total, gathered.size));
  });
}

void MarketView::FinishFetch(const OfferList& gathered, bool liveLoading, bool failed) {
  uiStep([this, gathered, liveLoading, failed] {
    // Three outcomes: a failure keeps the shown offers; a live-loading fetch or an empty result
    // replaces them at once; any other result goes to pending_ and waits for the r key, leaving
    // the table as it is until then.
    fetchFailed_ = failed;
    if (failed) {
      // Keep what is shown; only a table still waiting for its first offers changes.
      if (offers_.empty()) ApplyFiltersAndRender();
    } else if (liveLoading || gathered.empty()) {
      setOffers(gathered, fetcher_->clock().Now());
    } else {
      pending_ = gathered;
    }
    UpdateCurrencyBar();
  });
}

void MarketView::LoadPendingOffers() {
  if (pending_.empty()) return;
  OfferList next = std::move(pending_);
  // Reset explicitly rather than relying on the moved-from state; an empty pending_ also hides the
  // notice.
  pending_ = {};
  fetchFailed_ = false;
  setOffers(std::move(next), fetcher_->clock().Now());
  UpdateCurrencyBar();
}

void MarketView::setOffers(OfferList offers, models::TimePoint asOf) {
  offers_ = std::move(offers);
  // hasOffers_ is atomic, so it can be read off the UI loop.
  hasOffers_.store(!offers_.empty());
  dataAsOf_ = asOf;
  index_.SetOffers(offers_);
  // Choosing the GEO option renders the table, once.
  SetGeoOptions();
  // Without a table the GEO callback skips rendering, so the selection is computed here instead.
  if (!table_) ApplyFiltersAndRender();
}

void MarketView::BuildClusters() { index_.SetOffers(offers_); }

void MarketView::SetGeoOptions() {
  if (!geoDropdown_) return;
  std::string remembered = currentText(geoDropdown_);
  std::vector<std::string> options = {"All"};
  for (auto& label : index_.GeoLabels()) options.push_back(std::move(label));
  // The previous GEO choice is kept when its label is still offered; otherwise the choice is index
  // 0, All.
  int choice = 0;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i] == remembered) choice = static_cast<int>(i);
  std::weak_ptr<MarketView> weak = weak_from_this();
  geoDropdown_->SetOptions(std::move(options), [weak](const std::string&, int) {
    if (auto self = weak.lock(); self && self->table_) self->ApplyFiltersAndRender();
  });
  geoDropdown_->SetCurrentOption(choice);
}

void MarketView::ApplyFiltersAndRender() {
  UpdateTitle();
  MarketFilters f = makeFilters(currentText(geoDropdown_), currentText(cloudDropdown_), currentText(perfDropdown_),
                                currentText(archDropdown_), search_ ? search_->GetText() : "",
                                vcpuRange_ ? vcpuRange_->GetText() : "", ramRange_ ? ramRange_->GetText() : "");
  // The index filters and sorts; visible_ receives the rows in display order.
  visible_ = index_.Select(f, sortBy_, sortDesc_);
  renderTable(&visible_);
  if (table_) {
    table_->ScrollToBeginning();
    // The first offer row is selected, or the header when nothing matched, so Enter on an empty
    // list reaches no offer.
    table_->Select(visible_.empty() ? 0 : 1, 0);
  }
}

void MarketView::renderTable(const std::vector<const Offer*>* list) {
  if (!list) visible_.clear();  // Enter must never reach a row that is not shown
  if (!content_) return;
  // Theme, columns and sort state are copied into the content on each render, so a theme change
  // shows at the next render.
  content_->theme = GetTheme();
  content_->columns = marketColumns(showSpot());
  content_->sortBy = sortBy_;
  content_->desc = sortDesc_;
  content_->mode = list ? Content::Mode::Rows : Content::Mode::Loading;
  content_->rows = list ? *list : std::vector<const Offer*>{};
  content_->keep = offers_;
  content_->clusters = index_.Clusters();
}

}  // namespace tarnwig::ui
