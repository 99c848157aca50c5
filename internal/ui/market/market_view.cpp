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

std::string regionKey(const models::Region& r) { return platform::Lower(r.Cloud + ":" + r.ID); }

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
  return t.PrimaryText;
}

bool showSpot() {
  const char* v = std::getenv("TARNWIG_SHOW_SPOT");
  return v && std::string_view(v) == "1";
}

}  // namespace

// What one shared chunk contributes, worked out once per chunk: its distinct regions,
// each offer's compact filter and sort columns (interned ids, numbers), and the search
// text of all its offers in one buffer (redone only when a region's label changes).
struct MarketView::ChunkInfo {
  OfferChunk chunk;
  std::vector<models::Region> regions;  // distinct by key, first seen
  std::vector<std::string> keys;        // regionKey of each
  std::vector<std::uint32_t> regionOf;  // per offer: index into regions
  std::vector<std::string> labels;      // per region: the labels the search text was built with
  std::vector<std::uint32_t> labelId;   // per region: labels_ id
  bool built = false;
  // Per offer.
  std::vector<std::uint32_t> sku, cloud, perf;             // exact text ids
  std::vector<std::uint32_t> lowCloud, lowPerf, lowArch;   // lower-cased text ids
  std::vector<std::int64_t> vcpu;
  std::vector<double> ram, price;
  // "sku label region cloud" lower-cased, offer i at [findAt[i], findAt[i+1]) with a
  // NUL after each, so a search never runs from one offer into the next.
  std::string findText;
  std::vector<std::uint32_t> findAt;

  ChunkInfo(OfferChunk c, Interner& exact, Interner& lower) : chunk(std::move(c)) {
    std::unordered_map<std::string, std::uint32_t> index;
    const std::size_t n = chunk->size();
    regionOf.reserve(n);
    for (auto* v : {&sku, &cloud, &perf, &lowCloud, &lowPerf, &lowArch}) v->reserve(n);
    vcpu.reserve(n);
    ram.reserve(n);
    price.reserve(n);
    for (const auto& o : *chunk) {
      std::string k = regionKey(o.Region);
      auto [it, added] = index.try_emplace(k, static_cast<std::uint32_t>(regions.size()));
      if (added) {
        regions.push_back(o.Region);
        keys.push_back(std::move(k));
      }
      regionOf.push_back(it->second);
      sku.push_back(exact.Id(o.ProviderSKU));
      cloud.push_back(exact.Id(o.Cloud));
      perf.push_back(exact.Id(o.Perf));
      lowCloud.push_back(lower.Id(platform::Lower(o.Cloud)));
      lowPerf.push_back(lower.Id(platform::Lower(o.Perf)));
      lowArch.push_back(lower.Id(platform::Lower(o.Arch)));
      vcpu.push_back(o.VCPU);
      ram.push_back(o.RAMGb);
      price.push_back(o.PricePerHour);
    }
  }

  // The labels of the regions changed (or were never set): new ids and search text.
  void setLabels(std::vector<std::string> next, Interner& labelsIn) {
    if (built && next == labels) return;
    labels = std::move(next);
    labelId.clear();
    for (const auto& l : labels) labelId.push_back(labelsIn.Id(l));
    findText.clear();
    findAt.clear();
    findAt.reserve(chunk->size() + 1);
    for (std::size_t i = 0; i < chunk->size(); ++i) {
      const Offer& o = (*chunk)[i];
      findAt.push_back(static_cast<std::uint32_t>(findText.size()));
      findText += platform::Lower(o.ProviderSKU);
      findText += ' ';
      findText += platform::Lower(labels[regionOf[i]]);
      findText += ' ';
      findText += platform::Lower(o.Region.ID);
      findText += ' ';
      findText += platform::Lower(o.Cloud);
      findText += '\0';
    }
    findAt.push_back(static_cast<std::uint32_t>(findText.size()));
    built = true;
  }
};

// The table's cells, computed for the rows being drawn only.
class MarketView::Content : public tui::TableContent {
 public:
  enum class Mode { Loading, Rows };
  Mode mode = Mode::Loading;
  // Owned copies: the table may be drawn while the view is going away.
  std::vector<const Offer*> rows;
  OfferList keep;
  std::shared_ptr<const ClusterMap> clusters;
  std::vector<MarketColumn> columns = marketColumns(false);
  MarketSort sortBy = SortPRICE;
  bool desc = false;
  ColorTheme theme{};

  bool placeholder() const { return mode == Mode::Loading || rows.empty(); }
  int RowCount() const override { return 1 + (placeholder() ? 1 : static_cast<int>(rows.size())); }
  int ColumnCount() const override { return static_cast<int>(columns.size()); }

  bool GetCell(int row, int col, tui::TableCell& out) const override {
    if (col < 0 || col >= ColumnCount() || row < 0 || row >= RowCount()) return false;
    out = tui::TableCell{};
    out.align = tui::Align::Center;
    const MarketColumn& c = columns[static_cast<std::size_t>(col)];
    if (row == 0) {
      out.bold = true;
      out.hasBackground = true;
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
      if (col != 0) return false;
      out.text = mode == Mode::Loading ? kLoadingText : kNoOffersText;
      out.color = theme.HintText;
      out.expansion = 1;
      return true;
    }
    const Offer& o = *rows[static_cast<std::size_t>(row - 1)];
    out.hasBackground = true;
    out.background = theme.PanelBackground;
    out.color = theme.PrimaryText;
    std::string_view h = c.header;
    if (h == "GEO") {
      auto it = clusters->find(regionKey(o.Region));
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
  fetcher_ = std::make_shared<OfferFetcher>(deps_.sources, deps_.fetch);
}

std::shared_ptr<MarketView> NewMarketView(MarketDeps deps) { return std::make_shared<MarketView>(std::move(deps)); }

std::string MarketView::regionLabel(const models::Region& r) const {
  auto it = regionCluster_->find(regionKey(r));
  return it == regionCluster_->end() ? std::string() : it->second;
}

std::string MarketView::currentText(const std::shared_ptr<tui::DropDown>& d) const {
  return d ? d->GetCurrentOption().second : std::string();
}

void MarketView::spawn(std::function<void()> fn) {
  if (deps_.spawn)
    deps_.spawn(std::move(fn));
  else
    std::thread(std::move(fn)).detach();
}

void MarketView::uiStep(std::function<void()> fn) {
  if (!deps_.app || !root_ || dropped_.load()) return;
  auto self = shared_from_this();
  (void)deps_.app->QueueUpdateDraw([self, fn = std::move(fn)] {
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
  std::weak_ptr<MarketView> weak = weak_from_this();
  auto apply = [weak](const std::string&, int) {
    if (auto self = weak.lock(); self && self->table_) self->applyFiltersAndRender();
  };
  auto changed = [weak](const std::string&) {
    if (auto self = weak.lock(); self && self->table_) self->applyFiltersAndRender();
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

  table_ = tui::Table::New();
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
  updateTitle();
  renderTable(nullptr);

  for (auto& f : {search_, vcpuRange_, ramRange_}) f->SetChangedFunc(changed);
  table_->SetSelectedFunc([weak](int row, int) {
    auto self = weak.lock();
    if (!self || row < 1 || static_cast<std::size_t>(row) > self->visible_.size()) return;
    Offer copy = *self->visible_[static_cast<std::size_t>(row - 1)];
    if (self->deps_.promptRent) self->deps_.promptRent(copy);
  });
  table_->SetInputCapture([weak](const Event& ev) -> std::optional<Event> {
    auto self = weak.lock();
    return self ? self->tableKey(ev) : std::optional<Event>(ev);
  });

  auto bar = tui::Flex::New(tui::Flex::Direction::Columns);
  bar->SetBackgroundColor(t.HeaderBackground);
  bar->AddItem(geoDropdown_, 26, 0);
  bar->AddItem(search_, 0, 1);
  bar->AddItem(cloudDropdown_, 14, 0);
  bar->AddItem(perfDropdown_, 16, 0);
  bar->AddItem(archDropdown_, 14, 0);
  bar->AddItem(vcpuRange_, 14, 0);
  bar->AddItem(ramRange_, 14, 0);
  // On a narrow screen (below 113 columns) the fixed fields give way, down to their label
  // and a short value, so that FIND keeps room to type in and RAM stays in view.
  const std::pair<tui::WidgetPtr, int> narrowest[] = {
      {geoDropdown_, 13}, {search_, 15}, {cloudDropdown_, 13}, {perfDropdown_, 14},
      {archDropdown_, 8}, {vcpuRange_, 9}, {ramRange_, 8}};
  for (const auto& [item, min] : narrowest) bar->SetItemMinSize(item, min);

  currencyBar_ = tui::TextView::New();
  currencyBar_->SetTags(true);
  currencyBar_->SetWrap(false);
  currencyBar_->SetScrollable(false);
  currencyBar_->SetAlign(tui::Align::Left);
  currencyBar_->SetBackgroundColor(t.PanelBackground);
  currencyBar_->SetTextColor(t.PrimaryText);
  updateCurrencyBar();

  root_ = tui::Flex::New(tui::Flex::Direction::Rows);
  root_->SetBackgroundColor(t.PanelBackground);
  root_->AddItem(bar, 1, 0);
  root_->AddItem(currencyBar_, 1, 0);
  root_->AddItem(table_, 0, 1, true);
  root_->SetInputCapture([weak](const Event& ev) -> std::optional<Event> {
    auto self = weak.lock();
    return self ? self->pageKey(ev) : std::optional<Event>(ev);
  });

  focusOrder_ = {table_, geoDropdown_, search_, cloudDropdown_, perfDropdown_, archDropdown_, vcpuRange_, ramRange_};
  focusIdx_ = 0;
  // The table takes the focus when the page is shown (the flex marks it).
  table_->SetBorderColor(t.AccentColor);
  table_->SetTitleColor(t.AccentColor);

  auto self = shared_from_this();
  spawn([self] { self->loadOffers(); });
  return root_;
}

void MarketView::updateTitle() {
  if (table_) table_->SetTitle(marketTitle(sortBy_, sortDesc_));
}

void MarketView::updateCurrencyBar() {
  if (!currencyBar_) return;
  const ColorTheme& t = GetTheme();
  std::string hint = colorToStyleTag(t.HintText);
  std::string text;
  if (dataAsOf_ == models::TimePoint{}) {
    if (fetchFailed_)
      text = fmt::sprintf(" [%s]Offer fetch failed: no provider answered[-]", colorToStyleTag(t.ErrorColor));
    else
      text = fmt::sprintf(" [%s]Loading offers...[-]", hint);
  } else {
    text = fmt::sprintf(" [%s]Data current as of %s[-]", hint, formatLongStamp(dataAsOf_));
    if (fetchFailed_)
      text += fmt::sprintf("  [%s]Latest fetch failed: showing earlier data[-]", colorToStyleTag(t.ErrorColor));
  }
  if (!pending_.empty())
    text += fmt::sprintf("  [%s]New data available (%d offers)[-]  [%s:%s] r [-:-] [%s]REFRESH[-]",
                         colorToStyleTag(t.WarningColor), pending_.size, colorToStyleTag(t.SelectionText),
                         colorToStyleTag(t.SelectionBackground), colorToStyleTag(t.InfoColor));
  currencyBar_->SetText(std::move(text));
}

void MarketView::applyFocusStyles() {
  if (!deps_.app || !table_) return;
  const ColorTheme& t = GetTheme();
  bool focused = deps_.app->GetFocus() == table_;
  table_->SetBorderColor(focused ? t.AccentColor : t.PanelBorder);
  table_->SetTitleColor(focused ? t.AccentColor : t.PanelTitle);
}

void MarketView::focusAt(int idx) {
  if (focusOrder_.empty()) return;
  focusIdx_ = idx;
  if (deps_.app) deps_.app->SetFocus(focusOrder_[static_cast<std::size_t>(idx)]);
  applyFocusStyles();
}

void MarketView::focusNext(bool backward) {
  if (focusOrder_.empty()) return;
  int n = static_cast<int>(focusOrder_.size());
  focusAt(backward ? (focusIdx_ + n - 1) % n : (focusIdx_ + 1) % n);
}

std::optional<Event> MarketView::pageKey(const Event& ev) {
  if (ev.key == Key::Tab) {
    focusNext(false);
    return std::nullopt;
  }
  if (ev.key == Key::Backtab) {
    focusNext(true);
    return std::nullopt;
  }
  if (ev.key == Key::Esc) {
    if (deps_.onClose) deps_.onClose();
    return std::nullopt;
  }
  if (deps_.app) {
    auto f = deps_.app->GetFocus();
    if (f && (f == search_ || f == vcpuRange_ || f == ramRange_)) return ev;
  }
  if (ev.key != Key::Rune) return ev;
  switch (ev.rune) {
    case U'/': focusAt(2); return std::nullopt;
    case U'f':
    case U'F': {
      auto self = shared_from_this();
      spawn([self] { self->fetchFreshOffers(); });
      return std::nullopt;
    }
    case U'l':
    case U'L': focusAt(0); return std::nullopt;
    case U'r':
    case U'R': loadPendingOffers(); return std::nullopt;
    default: return ev;
  }
}

std::optional<Event> MarketView::tableKey(const Event& ev) {
  if (ev.IsRune(U's')) {
    sortBy_ = static_cast<MarketSort>((sortBy_ + 1) % kMarketSortCount);
    applyFiltersAndRender();
    return std::nullopt;
  }
  if (ev.IsRune(U'S')) {
    sortDesc_ = !sortDesc_;
    applyFiltersAndRender();
    return std::nullopt;
  }
  if (ev.key == Key::Esc) {
    if (deps_.onClose) deps_.onClose();
    return std::nullopt;
  }
  return ev;
}

void MarketView::loadOffers() {
  activitylog::Logf("Market: Loading offers from cache and APIs");
  loadOffersFromCache();
  auto self = shared_from_this();
  spawn([self] { self->fetchFreshOffers(); });
}

void MarketView::loadOffersFromCache() {
  auto cached = readCachedOffers(deps_.db.get());
  if (!cached) return;
  uiStep([this, cached = std::move(*cached)] { showOffers(cached.offers, cached.oldest); });
}

void MarketView::showOffers(OfferList offers, models::TimePoint asOf) {
  setOffers(std::move(offers), asOf);
  updateCurrencyBar();
}

void MarketView::fetchFreshOffers() { fetcher_->Fetch(shared_from_this()); }

void MarketView::ShowLiveLoading() {
  uiStep([this] { renderTable(nullptr); });
}

void MarketView::ShowProgress(const OfferList& gathered, int done, int total) {
  uiStep([this, gathered, done, total] {
    setOffers(gathered, fetcher_->clock().Now());
    if (currencyBar_)
      currencyBar_->SetText(fmt::sprintf(" [%s]Loading offers... %d/%d regions, %d offers so far[-]",
                                         colorToStyleTag(GetTheme().InfoColor), done, total, gathered.size));
  });
}

void MarketView::FinishFetch(const OfferList& gathered, bool liveLoading, bool failed) {
  uiStep([this, gathered, liveLoading, failed] {
    fetchFailed_ = failed;
    if (failed) {
      // Keep what is shown; only a table still waiting for its first offers changes.
      if (offers_.empty()) applyFiltersAndRender();
    } else if (liveLoading || gathered.empty()) {
      setOffers(gathered, fetcher_->clock().Now());
    } else {
      pending_ = gathered;
    }
    updateCurrencyBar();
  });
}

void MarketView::loadPendingOffers() {
  if (pending_.empty()) return;
  OfferList next = std::move(pending_);
  pending_ = {};
  fetchFailed_ = false;
  setOffers(std::move(next), fetcher_->clock().Now());
  updateCurrencyBar();
}

void MarketView::setOffers(OfferList offers, models::TimePoint asOf) {
  offers_ = std::move(offers);
  hasOffers_.store(!offers_.empty());
  dataAsOf_ = asOf;
  std::unordered_map<const void*, std::shared_ptr<ChunkInfo>> next;
  for (const auto& c : offers_.chunks) {
    auto it = chunkInfo_.find(c.get());
    next[c.get()] = it != chunkInfo_.end() ? it->second : std::make_shared<ChunkInfo>(c, exact_, lower_);
  }
  chunkInfo_ = std::move(next);
  buildClusters();
  rebuildRows();
  // Choosing the GEO option renders the table, once.
  setGeoOptions();
  if (!table_) applyFiltersAndRender();
}

void MarketView::buildClusters() {
  auto clusters = std::make_shared<ClusterMap>();
  std::unordered_map<std::string, models::Region> distinct;
  for (const auto& c : offers_.chunks) {
    const ChunkInfo& info = *chunkInfo_.at(c.get());
    for (std::size_t i = 0; i < info.regions.size(); ++i) distinct.try_emplace(info.keys[i], info.regions[i]);
  }
  std::vector<models::Region> kept;
  kept.reserve(distinct.size());
  for (auto& [key, r] : distinct)
    if (!geo::IsMetaLocation(r.Cloud, r.ID)) kept.push_back(r);
  for (const auto& cluster : geo::ClusterByAnchors(kept))
    for (const auto& m : cluster.Members) (*clusters)[regionKey(m)] = cluster.Label;
  regionCluster_ = std::move(clusters);
}

std::uint32_t MarketView::Interner::Id(std::string_view text) {
  if (auto it = ids.find(text); it != ids.end()) return it->second;
  auto id = static_cast<std::uint32_t>(texts.size());
  texts.emplace_back(text);
  ids.emplace(texts.back(), id);
  return id;
}

std::vector<std::uint32_t> MarketView::Interner::Ranks() const {
  std::vector<std::uint32_t> byText(texts.size());
  std::iota(byText.begin(), byText.end(), 0u);
  std::sort(byText.begin(), byText.end(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::uint32_t> rank(texts.size());
  for (std::size_t i = 0; i < byText.size(); ++i) rank[byText[i]] = static_cast<std::uint32_t>(i);
  return rank;
}

void MarketView::rebuildRows() {
  rowChunks_.clear();
  chunkBase_.clear();
  rowOffer_.clear();
  rowOffer_.reserve(offers_.size);
  for (const auto& c : offers_.chunks) {
    ChunkInfo& info = *chunkInfo_.at(c.get());
    std::vector<std::string> labels;
    labels.reserve(info.keys.size());
    for (const auto& k : info.keys) {
      auto it = regionCluster_->find(k);
      labels.push_back(it == regionCluster_->end() ? std::string() : it->second);
    }
    info.setLabels(std::move(labels), labels_);
    rowChunks_.push_back(&info);
    chunkBase_.push_back(static_cast<std::uint32_t>(rowOffer_.size()));
    for (const auto& o : *c) rowOffer_.push_back(&o);
  }
  orders_.assign(2 * kMarketSortCount, {});
}

namespace {

// Order-keeping unsigned forms of the compared numbers.
std::uint64_t orderBits(double v) {
  if (std::isnan(v) || v == 0) v = 0;  // NaN compares as 0, and -0 as 0
  auto b = std::bit_cast<std::uint64_t>(v);
  return (b >> 63) ? ~b : b | (std::uint64_t{1} << 63);
}
std::uint64_t orderBits(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

// Stable sort of rows by key[row] (complemented when desc), one byte at a time from the
// lowest; bytes on which every row agrees are skipped.
void radixSort(std::vector<std::uint32_t>& rows, std::vector<std::uint32_t>& tmp, const std::vector<std::uint64_t>& key,
               bool desc) {
  const std::uint64_t flip = desc ? ~std::uint64_t{0} : 0;
  std::array<std::array<std::uint32_t, 256>, 8> count{};
  for (std::uint32_t r : rows) {
    std::uint64_t k = key[r] ^ flip;
    for (int b = 0; b < 8; ++b) ++count[b][(k >> (8 * b)) & 0xff];
  }
  tmp.resize(rows.size());
  for (int b = 0; b < 8; ++b) {
    auto& c = count[static_cast<std::size_t>(b)];
    if (std::any_of(c.begin(), c.end(), [&](std::uint32_t n) { return n == rows.size(); })) continue;
    std::uint32_t sum = 0;
    for (auto& n : c) sum += std::exchange(n, sum);
    for (std::uint32_t r : rows) tmp[c[((key[r] ^ flip) >> (8 * b)) & 0xff]++] = r;
    rows.swap(tmp);
  }
}

}  // namespace

// The order of offerLess (descending: its arguments swapped), built as stable sorts from
// the last tie-break to the sort key: SKU, then label and cloud, then the key's fields.
const std::vector<std::uint32_t>& MarketView::sortedRows() {
  auto& order = orders_[static_cast<std::size_t>(sortBy_ * 2 + (sortDesc_ ? 1 : 0))];
  if (order.size() == rowOffer_.size()) return order;
  const std::size_t n = rowOffer_.size();
  order.resize(n);
  std::iota(order.begin(), order.end(), 0u);
  if (n == 0) return order;

  const auto exactRank = exact_.Ranks();
  const auto labelRank = labels_.Ranks();
  std::vector<std::uint64_t> key(n);
  std::vector<std::uint32_t> tmp;
  auto column = [&](auto fill) {
    for (std::size_t c = 0; c < rowChunks_.size(); ++c) {
      const ChunkInfo& info = *rowChunks_[c];
      std::uint64_t* out = key.data() + chunkBase_[c];
      for (std::size_t i = 0; i < info.chunk->size(); ++i) out[i] = fill(info, i);
    }
    radixSort(order, tmp, key, sortDesc_);
  };
  auto skuKey = [&](const ChunkInfo& in, std::size_t i) -> std::uint64_t { return exactRank[in.sku[i]]; };
  auto ex = [&](std::uint32_t id) -> std::uint64_t { return exactRank[id]; };

  column(skuKey);
  column([&](const ChunkInfo& in, std::size_t i) {
    return (std::uint64_t{labelRank[in.labelId[in.regionOf[i]]]} << 32) | ex(in.cloud[i]);
  });
  switch (sortBy_) {
    case SortCHIP:
      column([](const ChunkInfo& in, std::size_t i) { return orderBits(in.ram[i]); });
      column([](const ChunkInfo& in, std::size_t i) { return orderBits(in.vcpu[i]); });
      break;
    case SortRAM:
      column([](const ChunkInfo& in, std::size_t i) { return orderBits(in.vcpu[i]); });
      column([](const ChunkInfo& in, std::size_t i) { return orderBits(in.ram[i]); });
      break;
    case SortPRICE:
      // Unpriced (0) after every priced offer.
      column([](const ChunkInfo& in, std::size_t i) {
        double p = in.price[i];
        return (std::isnan(p) || p == 0) ? ~std::uint64_t{0} : orderBits(p);
      });
      break;
    case SortPERF: column([&](const ChunkInfo& in, std::size_t i) { return ex(in.perf[i]); }); break;
    case SortCLOUD: column([&](const ChunkInfo& in, std::size_t i) { return ex(in.cloud[i]); }); break;
    case SortSKU: column(skuKey); break;
  }
  return order;
}

void MarketView::setGeoOptions() {
  if (!geoDropdown_) return;
  std::string remembered = currentText(geoDropdown_);
  std::set<std::string> labels;
  for (const auto& [ptr, info] : chunkInfo_)
    for (const auto& k : info->keys)
      if (auto it = regionCluster_->find(k); it != regionCluster_->end() && !it->second.empty())
        labels.insert(it->second);
  labels.erase("All");
  std::vector<std::string> options = {"All"};
  options.insert(options.end(), labels.begin(), labels.end());
  int choice = 0;
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i] == remembered) choice = static_cast<int>(i);
  std::weak_ptr<MarketView> weak = weak_from_this();
  geoDropdown_->SetOptions(std::move(options), [weak](const std::string&, int) {
    if (auto self = weak.lock(); self && self->table_) self->applyFiltersAndRender();
  });
  geoDropdown_->SetCurrentOption(choice);
}

void MarketView::applyFiltersAndRender() {
  updateTitle();
  MarketFilters f = makeFilters(currentText(geoDropdown_), currentText(cloudDropdown_), currentText(perfDropdown_),
                                currentText(archDropdown_), search_ ? search_->GetText() : "",
                                vcpuRange_ ? vcpuRange_->GetText() : "", ramRange_ ? ramRange_->GetText() : "");
  // Each distinct text is tested once; the rows then only look up their ids.
  auto choices = [&](const std::string& want) {
    std::vector<std::uint8_t> ok(lower_.texts.size(), 1);
    if (!want.empty() && want != "all")
      for (std::size_t i = 0; i < ok.size(); ++i) ok[i] = lower_.texts[i] == want;
    return ok;
  };
  const auto cloudOK = choices(f.cloud), perfOK = choices(f.perf), archOK = choices(f.arch);
  std::vector<std::uint8_t> labelOK(labels_.texts.size(), 1);
  if (!f.geo.empty())
    for (std::size_t i = 0; i < labelOK.size(); ++i) labelOK[i] = labels_.texts[i] == f.geo;

  pass_.assign(rowOffer_.size(), 0);
  for (std::size_t c = 0; c < rowChunks_.size(); ++c) {
    const ChunkInfo& in = *rowChunks_[c];
    std::uint8_t* out = pass_.data() + chunkBase_[c];
    const std::size_t n = in.chunk->size();
    for (std::size_t i = 0; i < n; ++i)
      out[i] = labelOK[in.labelId[in.regionOf[i]]] && cloudOK[in.lowCloud[i]] && perfOK[in.lowPerf[i]] &&
               archOK[in.lowArch[i]] && f.chips.Contains(in.vcpu[i]) && f.ram.Contains(in.ram[i]);
    if (f.find.empty()) continue;
    // One search over the chunk's text; a hit marks its offer and the search goes on
    // from the next offer.
    std::string_view text = in.findText;
    std::vector<std::uint8_t> hit(n, 0);
    std::size_t i = 0;  // the offer of the last hit; hits come in text order
    for (std::size_t pos = text.find(f.find); pos != std::string_view::npos; pos = text.find(f.find, pos)) {
      while (in.findAt[i + 1] <= pos) ++i;
      if (pos + f.find.size() < in.findAt[i + 1]) {
        hit[i] = 1;
        pos = in.findAt[i + 1];
      } else {
        ++pos;  // ran past the offer's end: only a NUL in the search text does that
      }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] &= hit[i];
  }

  visible_.clear();
  for (std::uint32_t r : sortedRows())
    if (pass_[r]) visible_.push_back(rowOffer_[r]);
  renderTable(&visible_);
  if (table_) {
    table_->ScrollToBeginning();
    table_->Select(visible_.empty() ? 0 : 1, 0);
  }
}

void MarketView::renderTable(const std::vector<const Offer*>* list) {
  if (!list) visible_.clear();  // Enter must never reach a row that is not shown
  if (!content_) return;
  content_->theme = GetTheme();
  content_->columns = marketColumns(showSpot());
  content_->sortBy = sortBy_;
  content_->desc = sortDesc_;
  content_->mode = list ? Content::Mode::Rows : Content::Mode::Loading;
  content_->rows = list ? *list : std::vector<const Offer*>{};
  content_->keep = offers_;
  content_->clusters = regionCluster_;
}

}  // namespace tarnwig::ui
