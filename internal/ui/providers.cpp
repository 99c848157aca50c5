#include "internal/ui/providers.hpp"

namespace tarnwig::ui {

using platform::Fail;

using models::Box;

Result<std::string> BoxProvider::CurrentSubscription() { return Fail("no subscriptions on " + Cloud()); }

std::vector<std::shared_ptr<BoxProvider>> Providers::InOrder() const {
  std::vector<std::shared_ptr<BoxProvider>> out;
  for (const auto& p : {azure, gcp, hetzner, aws, vultr})
    if (p) out.push_back(p);
  return out;
}

std::shared_ptr<BoxProvider> Providers::ForCloud(const std::string& cloud) const {
  for (const auto& p : InOrder())
    if (p->Cloud() == cloud) return p;
  return nullptr;
}

namespace {

class Bound : public BoxProvider {
 public:
  explicit Bound(std::shared_ptr<cloud::Binding> b) : b_(std::move(b)) {}
  std::string Cloud() const override { return b_->Cloud(); }
  bool Usable() override { return b_->Usable(); }
  Result<std::vector<Box>> ListBoxes(const std::string& sub) override { return b_->ListBoxes(sub); }
  Status Delete(const Box& b) override { return b_->Delete(b); }
  Status PowerOn(const Box& b) override { return b_->PowerOn(b); }
  Status PowerOff(const Box& b) override { return b_->PowerOff(b); }
  Result<std::string> CurrentSubscription() override { return b_->CurrentSubscription(); }

 private:
  std::shared_ptr<cloud::Binding> b_;
};

std::shared_ptr<BoxProvider> bound(std::shared_ptr<cloud::Binding> b) {
  return b ? std::make_shared<Bound>(std::move(b)) : nullptr;
}

}  // namespace

Providers BindAdapters(const cloud::Adapters& adapters) {
  cloud::Bindings b = cloud::Bind(adapters);
  return {bound(b.azure), bound(b.gcp), bound(b.hetzner), bound(b.aws), bound(b.vultr)};
}

}  // namespace tarnwig::ui
