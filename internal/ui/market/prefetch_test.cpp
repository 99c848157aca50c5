/*
 * Tests the prefetch decision, the headless fetch and the gate. Sources builds five fake bindings
 * in probe order; hetzner, aws and vultr get probes that count their calls, while azure and gcp
 * get none. withRows seeds an in-memory database with one offer row per named cloud. Each decision
 * case checks both the answer and the exact number of probes run.
 */
#include "internal/ui/market/prefetch.hpp"

#include <gtest/gtest.h>

#include "internal/db/db.hpp"
#include "internal/ui/market/offer_fetch_fakes.hpp"

namespace tarnwig::ui {
namespace {

// The five sources in probe order; probes count their runs and answer `usable`.
struct Sources {
  std::map<std::string, int> probes;
  // By default all three probed clouds answer usable; each case overrides single entries.
  std::map<std::string, bool> usable{{"hetzner", true}, {"aws", true}, {"vultr", true}};
  std::vector<std::string> present{"azure", "gcp", "hetzner", "aws", "vultr"};

  cloud::Bindings Build() {
    std::vector<std::shared_ptr<cloud::Binding>> out;
    for (const auto& c : present) {
      auto s = fakeSource(c, c, {region(c, "r1")}, std::make_shared<FakeOffers>());
      // Azure and gcp get no probe; the table expects a missing one of them to make the answer
      // true without any probe being counted.
      if (c != "azure" && c != "gcp")
        s->usable = [this, c] {
          ++probes[c];
          return usable[c];
        };
      out.push_back(s);
    }
    return cloud::Bindings(std::move(out));
  }
};

std::shared_ptr<db::DB> withRows(std::initializer_list<const char*> clouds) {
  auto db = db::DB::New(":memory:");
  EXPECT_TRUE(db);
  // Rows are keyed "<cloud>:offers:r1"; the "xazure" case shows that a key merely containing
  // "azure" does not count as Azure's row.
  for (const char* c : clouds) EXPECT_TRUE((*db)->SetCache(std::string(c) + ":offers:r1", "[]"));
  return *db;
}

TEST(Prefetch, Decision) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> cached;
    std::vector<std::string> present;
    std::map<std::string, bool> usable;
    bool want;
    std::map<std::string, int> probes;
  } cases[] = {
      {"everything cached", {"azure", "gcp", "hetzner", "aws", "vultr"}, {}, {}, false, {}},
      {"azure missing needs no probe", {"gcp", "hetzner"}, {}, {}, true, {}},
      {"absent adapters do not count", {"gcp"}, {"gcp"}, {}, false, {}},
      {"unusable hetzner never prefetches",
       {"azure", "gcp", "aws", "vultr"},
       {},
       {{"hetzner", false}},
       false,
       {{"hetzner", 1}}},
      {"cached clouds are not probed", {"azure", "gcp", "hetzner"}, {}, {{"aws", true}}, true, {{"aws", 1}}},
      {"first usable gap stops the probes", {"azure", "gcp"}, {}, {{"hetzner", true}}, true, {{"hetzner", 1}}},
      {"unsigned aws then vultr",
       {"azure", "gcp", "hetzner"},
       {},
       {{"aws", false}, {"vultr", false}},
       false,
       {{"aws", 1}, {"vultr", 1}}},
      {"other keys do not count", {"gcp", "hetzner", "aws", "vultr", "xazure"}, {}, {}, true, {}},
  };
  for (const auto& c : cases) {
    Sources s;
    if (!c.present.empty()) s.present = c.present;
    // Case entries are merged into the defaults rather than replacing the whole map.
    for (const auto& [k, v] : c.usable) s.usable[k] = v;
    auto db = withRows(c.cached);
    EXPECT_EQ(shouldPrefetchOffers(db.get(), s.Build()), c.want) << c.name;
    EXPECT_EQ(s.probes, c.probes) << c.name;
  }
}

TEST(Prefetch, NoDatabaseOrNoRows) {
  Sources s;
  EXPECT_TRUE(shouldPrefetchOffers(nullptr, s.Build()));
  auto db = withRows({});
  EXPECT_TRUE(shouldPrefetchOffers(db.get(), s.Build()));
  // Neither call probes: the null database and the empty database both answer true first.
  EXPECT_TRUE(s.probes.empty());
}

TEST(Prefetch, RunsAFreshHeadlessFetch) {
  auto gcp = std::make_shared<FakeOffers>();
  // With no database the decision is true, so the fetch runs: one fresh call for each of the two
  // regions.
  prefetchMarketOffers(nullptr, {fakeSource("GCP", "gcp", {region("gcp", "a"), region("gcp", "b")}, gcp)});
  EXPECT_EQ(gcp->Calls().size(), 2u);
  for (const auto& c : gcp->Calls()) EXPECT_EQ(c.rfind("fresh:", 0), 0u) << c;
}

// One prefetch at a time, and none within a minute of the last one's end.
TEST(PrefetchGate, OneAtATimeAndNoneRightAfter) {
  using std::chrono::seconds;
  PrefetchGate gate;
  const auto t0 = PrefetchGate::Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    int at;    // seconds after t0
    bool end;  // Ended, else TryStart
    bool started;
  } steps[] = {
      {0, false, true},  {3, false, false},   // the log-in's, while the splash's runs
      {20, true, false}, {25, false, false},  // right after it ended
      {80, false, true}, {81, true, false},  {200, false, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at);
    if (s.end) {
      gate.Ended(t0 + seconds(s.at));
    } else {
      EXPECT_EQ(gate.TryStart(t0 + seconds(s.at)), s.started);
    }
  }
}

}  // namespace
}  // namespace tarnwig::ui
