// Area lookups the market runs on every rebuild of its labels.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/geo/anchors.hpp"
#include "internal/geo/clusters.hpp"

namespace {

using tarnwig::geo::ClusterByAnchors;
using tarnwig::geo::GetAnchorForRegion;
using tarnwig::geo::RegionMappings;
using tarnwig::models::Region;

// known: share of regions the table knows; the rest are unknown codes with coordinates
// (nearest anchor), and one in ten of those without (Unknown).
std::vector<Region> regions(std::size_t n, double known) {
  const auto rows = RegionMappings();
  std::vector<Region> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Region r;
    if (static_cast<double>(i % 100) < known * 100) {
      const auto& m = rows[i % rows.size()];
      r.Cloud = m.Cloud;
      r.ID = m.Region;
      r.Name = "Region " + m.Region;
    } else {
      r.Cloud = "aws";
      r.ID = "xx-unknown-" + std::to_string(i % 1000);
      r.Name = "Unknown region";
      if (i % 10 != 0) {
        r.Latitude = -60 + static_cast<double>(i % 120);
        r.Longitude = -180 + static_cast<double>((i * 7) % 360);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

void BM_GetAnchorForRegion(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetAnchorForRegion("azure", "southcentralus"));
}
BENCHMARK(BM_GetAnchorForRegion);

void BM_ClusterByAnchors(benchmark::State& state) {
  const auto in = regions(50000, static_cast<double>(state.range(0)) / 100);
  for (auto _ : state) benchmark::DoNotOptimize(ClusterByAnchors(in));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
// Percent of regions in the table: all, a typical market mix, none.
BENCHMARK(BM_ClusterByAnchors)->Arg(100)->Arg(90)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
