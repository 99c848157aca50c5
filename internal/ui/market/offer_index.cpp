#include "internal/ui/market/offer_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <set>
#include <utility>

#include "internal/geo/clusters.hpp"
#include "internal/geo/display.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::ui {

using models::Offer;

std::string OfferIndex::RegionKey(const models::Region& r) { return platform::Lower(r.Cloud + ":" + r.ID); }

// What one shared chunk contributes, worked out once per chunk: its distinct regions,
// each offer's compact filter and sort columns (interned ids, numbers), and the search
// text of all its offers in one buffer (redone only when a region's label changes).
struct OfferIndex::ChunkInfo {
  OfferChunk chunk;
  std::vector<models::Region> regions;  // distinct by key, first seen
  std::vector<std::string> keys;        // regionKey of each
  std::vector<std::uint32_t> regionOf;  // per offer: index into regions
  std::vector<std::string> labels;      // per region: the labels the search text was built with
  std::vector<std::uint32_t> labelId;   // per region: labels_ id
  bool built = false;
  // Per offer.
  std::vector<std::uint32_t> sku, cloud, perf;            // exact text ids
  std::vector<std::uint32_t> lowCloud, lowPerf, lowArch;  // lower-cased text ids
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
      std::string k = RegionKey(o.Region);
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

OfferIndex::OfferIndex() : clusters_(std::make_shared<const ClusterMap>()), orders_(2 * kMarketSortCount) {}
OfferIndex::~OfferIndex() = default;

void OfferIndex::SetOffers(const OfferList& offers) {
  std::unordered_map<const void*, std::shared_ptr<ChunkInfo>> next;
  for (const auto& c : offers.chunks) {
    auto it = chunkInfo_.find(c.get());
    next[c.get()] = it != chunkInfo_.end() ? it->second : std::make_shared<ChunkInfo>(c, exact_, lower_);
  }
  chunkInfo_ = std::move(next);
  buildClusters(offers);
  rebuildRows(offers);
}

std::string OfferIndex::LabelOf(const models::Region& r) const {
  auto it = clusters_->find(RegionKey(r));
  return it == clusters_->end() ? std::string() : it->second;
}

std::vector<std::string> OfferIndex::GeoLabels() const {
  std::set<std::string> labels;
  for (const auto& [ptr, info] : chunkInfo_)
    for (const auto& k : info->keys)
      if (auto it = clusters_->find(k); it != clusters_->end() && !it->second.empty()) labels.insert(it->second);
  labels.erase("All");
  return {labels.begin(), labels.end()};
}

void OfferIndex::buildClusters(const OfferList& offers) {
  auto clusters = std::make_shared<ClusterMap>();
  std::unordered_map<std::string, models::Region> distinct;
  for (const auto& c : offers.chunks) {
    const ChunkInfo& info = *chunkInfo_.at(c.get());
    for (std::size_t i = 0; i < info.regions.size(); ++i) distinct.try_emplace(info.keys[i], info.regions[i]);
  }
  std::vector<models::Region> kept;
  kept.reserve(distinct.size());
  for (auto& [key, r] : distinct)
    if (!geo::IsMetaLocation(r.Cloud, r.ID)) kept.push_back(r);
  for (const auto& cluster : geo::ClusterByAnchors(kept))
    for (const auto& m : cluster.Members) (*clusters)[RegionKey(m)] = cluster.Label;
  clusters_ = std::move(clusters);
}

std::uint32_t OfferIndex::Interner::Id(std::string_view text) {
  if (auto it = ids.find(text); it != ids.end()) return it->second;
  auto id = static_cast<std::uint32_t>(texts.size());
  texts.emplace_back(text);
  ids.emplace(texts.back(), id);
  return id;
}

std::vector<std::uint32_t> OfferIndex::Interner::Ranks() const {
  std::vector<std::uint32_t> byText(texts.size());
  std::iota(byText.begin(), byText.end(), 0u);
  std::sort(byText.begin(), byText.end(), [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::uint32_t> rank(texts.size());
  for (std::size_t i = 0; i < byText.size(); ++i) rank[byText[i]] = static_cast<std::uint32_t>(i);
  return rank;
}

void OfferIndex::rebuildRows(const OfferList& offers) {
  rowChunks_.clear();
  chunkBase_.clear();
  rowOffer_.clear();
  rowOffer_.reserve(offers.size);
  for (const auto& c : offers.chunks) {
    ChunkInfo& info = *chunkInfo_.at(c.get());
    std::vector<std::string> labels;
    labels.reserve(info.keys.size());
    for (const auto& k : info.keys) {
      auto it = clusters_->find(k);
      labels.push_back(it == clusters_->end() ? std::string() : it->second);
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
const std::vector<std::uint32_t>& OfferIndex::sortedRows(MarketSort sortBy, bool desc) {
  auto& order = orders_[static_cast<std::size_t>(sortBy * 2 + (desc ? 1 : 0))];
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
    radixSort(order, tmp, key, desc);
  };
  auto skuKey = [&](const ChunkInfo& in, std::size_t i) -> std::uint64_t { return exactRank[in.sku[i]]; };
  auto ex = [&](std::uint32_t id) -> std::uint64_t { return exactRank[id]; };

  column(skuKey);
  column([&](const ChunkInfo& in, std::size_t i) {
    return (std::uint64_t{labelRank[in.labelId[in.regionOf[i]]]} << 32) | ex(in.cloud[i]);
  });
  switch (sortBy) {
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

std::vector<const Offer*> OfferIndex::Select(const MarketFilters& f, MarketSort key, bool desc) {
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

  std::vector<const Offer*> selected;
  for (std::uint32_t r : sortedRows(key, desc))
    if (pass_[r]) selected.push_back(rowOffer_[r]);
  return selected;
}

}  // namespace tarnwig::ui
