/*
 * Default bodies for the optional box and rent calls: each fails with a message naming Cloud(),
 * the resize and image calls also with kNotSupported, while the offer-cache hooks do nothing, so a
 * binding overrides only what its cloud supports.
 */
#include "internal/cloud/binding.hpp"

namespace tarnwig::cloud {

using platform::Fail;

// Unlike the calls below, this one fails with no kNotSupported code.
Result<std::string> BoxOperations::CurrentSubscription() { return Fail("no subscriptions on " + Cloud()); }

Result<std::vector<std::string>> BoxOperations::ResizeSizes(const models::Box&) {
  return Fail("no resize on " + Cloud(), kNotSupported);
}

Status BoxOperations::Resize(const models::Box&, const std::string&) {
  return Fail("no resize on " + Cloud(), kNotSupported);
}

bool BoxOperations::PriceFromCachedOffers(std::vector<models::Box>&) { return false; }

// The callback is dropped, so it never runs.
void BoxOperations::OnOffersCached(std::function<void()>) {}

Result<std::string> RentOperations::GetImageHyperVGeneration(const std::string&, const std::string&) {
  return Fail("no Hyper-V generations on " + Cloud(), kNotSupported);
}

Result<std::vector<models::Offer>> RentOperations::ListOffersForImage(const std::string&, const std::string&) {
  return Fail("no image-specific offers on " + Cloud(), kNotSupported);
}

}  // namespace tarnwig::cloud
