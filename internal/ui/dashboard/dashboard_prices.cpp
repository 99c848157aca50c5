// Rows listed before their cloud's offers were cached: once the cache holds offers, that
// cloud prices them from it (no tool run, no listing of its own) and the rows take the sizes
// and prices it found.

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/cloud/tool_run.hpp"
#include "internal/ui/dashboard/dashboard.hpp"

namespace tarnwig::ui {

using models::Box;

struct Dashboard::Pricing {
  struct Cloud {
    std::uint64_t toldAt = 0;  // the run mark of the last news of cached offers
    bool running = false;      // a pricing task runs for the cloud
    bool again = false;        // news came while it ran: it prices once more
  };
  std::mutex mu;
  std::map<std::string, Cloud> clouds;
};

namespace {

// A row whose size or price its listing could not read from the cache.
bool lacksPrice(const Box& b) {
  return !b.VMSize.empty() && (b.VCPU <= 0 || b.RAMGb <= 0 || b.CostPerMonth <= 0 || b.CostEstimated);
}

}  // namespace

void Dashboard::watchCachedOffers() {
  pricing_ = std::make_shared<Pricing>();
  std::weak_ptr<Dashboard> weak = weak_from_this();
  for (const auto& b : opts_.bindings.InOrder()) {
    b->OnOffersCached([weak, cloud = b->Cloud()] {
      if (auto self = weak.lock()) self->offersCached(cloud);
    });
  }
}

void Dashboard::offersCached(const std::string& cloud) {
  {
    std::lock_guard lock(pricing_->mu);
    pricing_->clouds[cloud].toldAt = cloud::BeginRunMark();
  }
  startPricing(cloud);
}

void Dashboard::priceAfterMerge(const std::string& cloud, std::uint64_t began) {
  if (!pricing_) return;
  {
    // Only offers cached after the listing began can have come too late for it.
    std::lock_guard lock(pricing_->mu);
    auto it = pricing_->clouds.find(cloud);
    if (it == pricing_->clouds.end() || it->second.toldAt < began) return;
  }
  if (std::ranges::none_of(boxes_, [&](const Box& b) { return b.Cloud == cloud && lacksPrice(b); })) return;
  startPricing(cloud);
}

void Dashboard::startPricing(const std::string& cloud) {
  auto binding = opts_.bindings.ForCloud(cloud);
  auto self = weak_from_this().lock();
  if (!binding || !self || !opts_.scheduler || !opts_.app) return;
  {
    std::lock_guard lock(pricing_->mu);
    auto& c = pricing_->clouds[cloud];
    if (c.running) {
      c.again = true;
      return;
    }
    c.running = true;
  }
  opts_.scheduler->Go([self, binding] { self->priceRows(binding); });
}

void Dashboard::priceRows(const std::shared_ptr<cloud::Binding>& binding) {
  const std::string cloud = binding->Cloud();
  auto self = shared_from_this();
  for (;;) {
    auto rows = std::make_shared<std::vector<Box>>();
    const bool posted = opts_.app
                            ->QueueUpdateDraw([self, rows, cloud] {
                              for (const Box& b : self->boxes_)
                                if (b.Cloud == cloud && lacksPrice(b)) rows->push_back(b);
                            })
                            .has_value();
    if (posted && !rows->empty() && binding->PriceFromCachedOffers(*rows)) {
      (void)opts_.app->QueueUpdateDraw([self, rows, cloud] { self->takePrices(*rows, cloud); });
    }
    std::lock_guard lock(pricing_->mu);
    auto& c = pricing_->clouds[cloud];
    if (!posted || !c.again) {
      c.running = false;
      return;
    }
    c.again = false;
  }
}

void Dashboard::takePrices(const std::vector<Box>& priced, const std::string& cloud) {
  std::map<std::string, const Box*> byID;
  for (const Box& p : priced) byID.emplace(p.ID, &p);
  bool changed = false;
  for (Box& b : boxes_) {
    if (b.Cloud != cloud || !lacksPrice(b)) continue;
    auto it = byID.find(b.ID);
    // A row listed anew since keeps what it says unless it is the same size, still unpriced.
    if (it == byID.end() || it->second->VMSize != b.VMSize) continue;
    const Box& p = *it->second;
    b.VCPU = p.VCPU;
    b.RAMGb = p.RAMGb;
    b.CostPerMonth = p.CostPerMonth;
    b.CostEstimated = p.CostEstimated;
    changed = true;
  }
  if (!changed) return;
  boxTable_->Update(boxes_);
  UpdateFooter();
}

}  // namespace tarnwig::ui
