// The five adapters as the entry point builds them, and one binding per cloud: all that the
// start-up, the dashboard, the market and the rental screens ask of a cloud, as calls of
// that cloud's adapter (never a command line of its own). Tests fake BoxOperations and
// RentOperations. Bindings hold their adapter; every method may be called from any
// thread (the adapters guard their own caches).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/profile.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::db {
class DB;
}

namespace tarnwig::cloud {

class AWSProvider;
class AzureProvider;
class GCPProvider;
class HetznerProvider;
class VultrProvider;

// The five adapters, one shared instance each for the whole run; any may be null.
struct Adapters {
  std::shared_ptr<AzureProvider> azure;
  std::shared_ptr<GCPProvider> gcp;
  std::shared_ptr<HetznerProvider> hetzner;
  std::shared_ptr<AWSProvider> aws;
  std::shared_ptr<VultrProvider> vultr;
};

// The real adapters over the database (which may be null).
Adapters NewAdapters(std::shared_ptr<db::DB> db);

// The two arguments an adapter's delete and power calls take for a box: Azure the name and
// the group (AzureGroupOf), GCP the name and the zone, Hetzner the name,
// AWS the instance ID and the zone, Vultr the name and the instance ID.
struct BoxCallArgs {
  std::string first;
  std::string second;
  bool operator==(const BoxCallArgs&) const = default;
};
BoxCallArgs BoxCallArgsFor(const models::Box& box);

// What the dashboard asks of a cloud: the log-in and refresh probe, the box list
// (subscription read by Azure only), and delete and power by box.
class BoxOperations {
 public:
  virtual ~BoxOperations() = default;
  // "aws", "azure", "gcp", "hetzner" or "vultr".
  virtual std::string Cloud() const = 0;
  virtual bool Usable() = 0;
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
  [[nodiscard]] virtual Status CreateBox(const std::string& name, const std::string& resourceGroup, const std::string& region,
                           const std::string& size, const std::string& image, const std::string& script,
                           const std::vector<int>& ports) = 0;
  // Azure: the image's Hyper-V generation ("V1", "V2"); others fail with kNotSupported.
  [[nodiscard]] virtual Result<std::string> GetImageHyperVGeneration(const std::string& image, const std::string& region);
  // Whether ListOffersForImage exists for this cloud (Azure: the sizes that can run an image).
  virtual bool HasListOffersForImage() const { return false; }
  [[nodiscard]] virtual Result<std::vector<models::Offer>> ListOffersForImage(const std::string& region, const std::string& image);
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
};

// The bindings of the adapters that exist, in the order the dashboard and the market probe
// them (Azure, GCP, Hetzner, AWS, Vultr). The entry point builds them once and hands the
// same list to every screen; copies share the bindings.
class Bindings {
 public:
  Bindings() = default;
  // Null entries are left out.
  explicit Bindings(std::vector<std::shared_ptr<Binding>> inOrder);
  Bindings(std::initializer_list<std::shared_ptr<Binding>> inOrder)
      : Bindings(std::vector<std::shared_ptr<Binding>>(inOrder)) {}

  const std::vector<std::shared_ptr<Binding>>& InOrder() const { return list_; }
  // The binding of a cloud id, or null.
  std::shared_ptr<Binding> ForCloud(std::string_view cloud) const;
  bool empty() const { return list_.empty(); }

 private:
  std::vector<std::shared_ptr<Binding>> list_;
};

// The bindings of the adapters that exist (null ones left out), in probe order.
Bindings Bind(const Adapters& adapters);
// The real adapters over the database (which may be null), bound.
Bindings NewBindings(std::shared_ptr<db::DB> db);

// Every cloud's profile, adapter or not, in the order AWS, Azure, GCP, Hetzner, Vultr.
const std::vector<const CloudProfile*>& Profiles();
// The same, in the bindings' probe order.
const std::vector<const CloudProfile*>& ProfilesInProbeOrder();
// The profile of a cloud id ("aws"), or of a label ("AWS"); null when there is none.
const CloudProfile* ProfileFor(std::string_view cloud);
const CloudProfile* ProfileForLabel(std::string_view label);

}  // namespace tarnwig::cloud
