// BindingStub: a cloud's binding that answers every call with a harmless default (usable,
// signed in, nothing listed, every change accepted), for tests that fake the few calls
// they look at and hand the screens a list of bindings as the entry point does.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cloud/adapters.hpp"

namespace tarnwig::cloud {

class BindingStub : public Binding {
 public:
  explicit BindingStub(std::string cloud) : cloud_(std::move(cloud)) {}

  std::string Cloud() const override { return cloud_; }
  // The profile's label ("AWS"); the id for a cloud without a profile.
  std::string Label() const override;

  bool Usable() override { return true; }
  [[nodiscard]] Result<std::vector<models::Box>> ListBoxes(const std::string&) override {
    return std::vector<models::Box>{};
  }
  [[nodiscard]] Status Delete(const models::Box&) override { return {}; }
  [[nodiscard]] Status PowerOn(const models::Box&) override { return {}; }
  [[nodiscard]] Status PowerOff(const models::Box&) override { return {}; }

  [[nodiscard]] Result<std::vector<models::Region>> GetRegions() override { return std::vector<models::Region>{}; }
  [[nodiscard]] Result<std::vector<std::string>> GetImages(const std::string&) override {
    return std::vector<std::string>{};
  }
  [[nodiscard]] Result<std::vector<models::Offer>> ListOffers(const std::string&) override {
    return std::vector<models::Offer>{};
  }
  [[nodiscard]] Status ValidateImage(const std::string&, const std::string&) override { return {}; }
  [[nodiscard]] Result<std::string> CreateBox(const std::string&, const std::string&, const std::string&,
                                              const std::string&, const std::string&, const std::string&,
                                              const std::vector<int>&) override {
    return std::string();
  }

  bool SignedIn() override { return true; }
  [[nodiscard]] Result<std::string> AccountDetail() override { return std::string(); }
  [[nodiscard]] Status Authenticate() override { return {}; }
  void UseSSHKey(const std::string&) override {}
  bool OffersUsable() override { return true; }
  std::shared_ptr<OfferProvider> Offers() const override { return nullptr; }
  BoxCallArgs CallArgs(const models::Box& box) const override { return {box.Name, ""}; }

 private:
  std::string cloud_;
};

}  // namespace tarnwig::cloud
