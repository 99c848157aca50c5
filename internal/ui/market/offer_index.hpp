// OfferIndex: the market's offers worked out for filtering and sorting. Each shared chunk of
// a list is indexed once (interned texts, number columns, one search text per chunk) and
// kept while later lists still hold it; the rows of every sort key and direction are sorted
// on first use after a list change. The order is offerLess's and the test passesFilters',
// only faster. Not thread-safe: one owner (the market view, on the UI loop).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/ui/market/market_filters.hpp"
#include "internal/ui/market/offer_fetch.hpp"

namespace tarnwig::ui {

class OfferIndex {
 public:
  // Region key ("cloud:id", lower case) to its cluster label.
  using ClusterMap = std::unordered_map<std::string, std::string>;

  OfferIndex();
  ~OfferIndex();
  OfferIndex(const OfferIndex&) = delete;
  OfferIndex& operator=(const OfferIndex&) = delete;

  // A new list: chunks seen before keep their index, regions are clustered again.
  void SetOffers(const OfferList& offers);
  // The offers passing f, in the order of key and direction.
  std::vector<const models::Offer*> Select(const MarketFilters& f, MarketSort key, bool desc);

  // The clusters of the current list, shared with whoever draws it.
  const std::shared_ptr<const ClusterMap>& Clusters() const { return clusters_; }
  // The cluster label of a region, "" when none.
  std::string LabelOf(const models::Region& r) const;
  // Every cluster label of the current list but "" and "All", in byte order.
  std::vector<std::string> GeoLabels() const;

  static std::string RegionKey(const models::Region& r);

 private:
  struct ChunkInfo;
  // Distinct texts by id, in first-seen order; ids stay valid for the index's life.
  struct Interner {
    struct Hash {
      using is_transparent = void;
      std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
    };
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids;
    std::vector<std::string> texts;
    std::uint32_t Id(std::string_view text);
    // Per id: its place in byte order.
    std::vector<std::uint32_t> Ranks() const;
  };

  void buildClusters(const OfferList& offers);
  void rebuildRows(const OfferList& offers);
  const std::vector<std::uint32_t>& sortedRows(MarketSort key, bool desc);

  std::shared_ptr<const ClusterMap> clusters_;
  std::unordered_map<const void*, std::shared_ptr<ChunkInfo>> chunkInfo_;
  Interner exact_, lower_, labels_;
  std::vector<const ChunkInfo*> rowChunks_;     // the list's chunks' info, in order
  std::vector<std::uint32_t> chunkBase_;        // first row of each
  std::vector<const models::Offer*> rowOffer_;  // every offer, in list order
  // By key * 2 + desc; an empty one: not sorted yet.
  std::vector<std::vector<std::uint32_t>> orders_;
  std::vector<std::uint8_t> pass_;  // per row: passes the filters
};

}  // namespace tarnwig::ui
