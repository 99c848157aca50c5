// One binding per cloud: all that the start-up, the dashboard, the market and the rental
// screens ask of a cloud, as calls of that cloud's adapter (never a command line of its
// own). Each adapter folder binds its own adapter; tests fake them. Bindings hold their
// adapter; every method may be called from any thread (the adapters guard their caches).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cloud/provider.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

// The two arguments an adapter's delete and power calls take for a box: Azure the name and
// the group (AzureGroupOf), GCP the name and the zone, Hetzner the name,
// AWS the instance ID and the zone, Vultr the name and the instance ID.
struct BoxCallArgs {
  std::string first;
  std::string second;
  bool operator==(const BoxCallArgs&) const = default;
};
// What the dashboard asks of a cloud: the log-in and refresh probe, the box list
// (subscription read by Azure only), and delete and power by box.
class BoxOperations {
 public:
  virtual ~BoxOperations() = default;
  // "aws", "azure", "gcp", "hetzner" or "vultr".
  virtual std::string Cloud() const = 0;
  virtual bool Usable() = 0;
  // Every box of the cloud. A box given from an earlier listing (a part of the cloud that
  // did not answer now) carries that listing's run mark in ListedAt: it says nothing of what
  // happened after that mark.
  [[nodiscard]] virtual Result<std::vector<models::Box>> ListBoxes(const std::string& subscription) = 0;
  [[nodiscard]] virtual Status Delete(const models::Box& box) = 0;
  [[nodiscard]] virtual Status PowerOn(const models::Box& box) = 0;
  [[nodiscard]] virtual Status PowerOff(const models::Box& box) = 0;
  // Azure: the current subscription's ID; others fail.
  [[nodiscard]] virtual Result<std::string> CurrentSubscription();
  // Resize, where the cloud has it (its profile says resizable): the sizes the box may
  // take and the change itself; others fail with kNotSupported.
  [[nodiscard]] virtual Result<std::vector<std::string>> ResizeSizes(const models::Box& box);
  [[nodiscard]] virtual Status Resize(const models::Box& box, const std::string& size);
  // Clouds whose listing prices its boxes from the cached offers (GCP, Azure): fills in, from
  // the offers cached by now and with no tool run, the size and price that boxes listed
  // before lack; true when any box changed. The others change nothing.
  virtual bool PriceFromCachedOffers(std::vector<models::Box>& boxes);
  // fn runs (on the task that cached them, see OfferCacheSignal) each time such a cloud has
  // put new offers into the cache; the others never call it.
  virtual void OnOffersCached(std::function<void()> fn);
};

// What the quick-rent form and the rental wizard ask of a cloud.
class RentOperations {
 public:
  virtual ~RentOperations() = default;
  // "aws", "azure", "gcp", "hetzner" or "vultr".
  virtual std::string Cloud() const = 0;
  [[nodiscard]] virtual Result<std::vector<models::Region>> GetRegions() = 0;
  // Image names; region is read by AWS and Azure only.
  [[nodiscard]] virtual Result<std::vector<std::string>> GetImages(const std::string& region) = 0;
  [[nodiscard]] virtual Result<std::vector<models::Offer>> ListOffers(const std::string& region) = 0;
  [[nodiscard]] virtual Status ValidateImage(const std::string& image, const std::string& region) = 0;
  // The new box's ID when the cloud's answer gave it, else empty.
  [[nodiscard]] virtual Result<std::string> CreateBox(const std::string& name, const std::string& resourceGroup,
                                                      const std::string& region, const std::string& size,
                                                      const std::string& image, const std::string& script,
                                                      const std::vector<int>& ports) = 0;
  // Azure: the image's Hyper-V generation ("V1", "V2"); others fail with kNotSupported.
  [[nodiscard]] virtual Result<std::string> GetImageHyperVGeneration(const std::string& image,
                                                                     const std::string& region);
  // Whether ListOffersForImage exists for this cloud (Azure: the sizes that can run an image).
  virtual bool HasListOffersForImage() const { return false; }
  [[nodiscard]] virtual Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region,
                                                                              const std::string& image);
};

// One cloud: the dashboard's and renting's operations, and what the start-up and the
// market ask of it.
class Binding : public BoxOperations, public RentOperations {
 public:
  std::string Cloud() const override = 0;
  // The market's name of the cloud: "AWS", "Azure", "GCP", "Hetzner" or "Vultr".
  virtual std::string Label() const = 0;

  // Start-up, once the tool is found: the sign-in probe, the text shown when signed in
  // ("" when none), the console sign-in and what follows a successful one.
  virtual bool SignedIn() = 0;
  [[nodiscard]] virtual Result<std::string> AccountDetail() = 0;
  [[nodiscard]] virtual Status Authenticate() = 0;
  virtual void AfterAuthenticate() {}
  // Hands over the user's public key (to be registered when the provider keeps keys).
  virtual void UseSSHKey(const std::string& publicKey) = 0;

  // Market: whether the cloud may be asked for offers at all (Azure and GCP are asked
  // without a probe), and the adapter as offer source.
  virtual bool OffersUsable() = 0;
  virtual std::shared_ptr<OfferProvider> Offers() const = 0;

  // The two arguments its adapter's delete and power calls take for a box.
  virtual BoxCallArgs CallArgs(const models::Box& box) const = 0;
};

}  // namespace tarnwig::cloud
