// Pure readers of `az ... -o json` output and of the retail-price answer. az may print
// warnings before its JSON: the list readers start at the first "[". A field of the wrong
// type counts as absent; elements that are not objects are skipped (the VM list fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cloud/azure/azure.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud::azure {

// Why a run failed, as az said it: the error code with the message az gave for it
// ("OperationNotAllowed: Operation could not be completed ..."), else the first "ERROR:" line
// that does not mention "traceback" (the code and message of an API error object printed
// there); none otherwise.
std::optional<std::string> ReasonText(std::string_view stderrText);
// ReasonText cleaned as every tool's reason is (CleanReason).
std::optional<std::string> FailureReason(std::string_view stderrText);

[[nodiscard]] Result<AzureSubscription> ParseSubscription(std::string_view json);

struct VM {
  std::string name, id, location, resourceGroup, publicIps, powerState, provisioningState;
  std::string imageOffer, imageSku, osType;
  std::string vmSize;
  bool hasVMSize = false;  // "vmSize" held text (also empty text)
};
// `vm list -d`: an array of objects only; null, or any other element, fails the answer.
[[nodiscard]] Result<std::vector<VM>> ParseVMList(std::string_view text);

// The box of a listed VM; offerOf gives the cached offer of its size at its location.
models::Box VMToBox(
    const VM& vm,
    const std::function<std::optional<models::Offer>(const std::string& size, const std::string& location)>& offerOf);

// A box's vCPUs, RAM and monthly cost from the cached offer of its size: without one (or
// without its price) two vCPUs when the VM names a size, and an estimated cost.
void ShapeAndCost(models::Box& b, bool namesSize, const std::optional<models::Offer>& offer);

// A JSON array of texts (non-texts skipped).
[[nodiscard]] Result<std::vector<std::string>> ParseNameList(std::string_view text);
// The names of the usual families in order (all when none is), at most 100.
std::vector<std::string> KeepUsualSizes(const std::vector<std::string>& names);

struct Location {
  std::string id;  // lower-cased "name"
  std::string displayName;
};
// Elements without a text "name" are skipped.
[[nodiscard]] Result<std::vector<Location>> ParseLocations(std::string_view text);

struct Size {
  std::string name;
  std::int64_t cores = 0;
  double memoryMB = 0;
};
// "memoryInMb" (az 2.45) else "memoryInMB".
[[nodiscard]] Result<std::vector<Size>> ParseSizes(std::string_view text);
std::vector<models::Offer> SizesToOffers(const std::vector<Size>& sizes, const models::Region& region,
                                         const std::map<std::string, AzurePrice>& prices);

// The first page of a retail-price answer: per size, the lowest on-demand and spot price.
[[nodiscard]] Result<std::map<std::string, AzurePrice>> ParsePrices(std::string_view body);
// An answer-cache offer list as models::OffersFromJSON reads it, in one pass; nullopt when
// the text is no JSON array of objects.
std::optional<std::vector<models::Offer>> ScanOfferList(std::string_view text);
// What a box takes from the cached offer of its size.
struct SizeFacts {
  std::int64_t vcpu = 0;
  double pricePerHour = 0;
  double ramGb = 0;
};
// Per lower-cased size name among wanted, the first cached offer's facts; nullopt when the
// text is no JSON array.
std::optional<std::map<std::string, SizeFacts>> ScanCachedOffers(std::string_view text,
                                                                 const std::set<std::string>& wanted);
// A cached price map: {"size": {"on_demand", "spot"}} or the older {"size": number}.
std::optional<std::map<std::string, AzurePrice>> ParseCachedPrices(std::string_view text);
std::string PricesJSON(const std::map<std::string, AzurePrice>& prices);

// The Hyper-V generation of a known image alias ("V1" or "V2").
std::optional<std::string> AliasGeneration(std::string_view alias);
// One of the eleven aliases ValidateImage knows (the table without "Debian12").
bool IsKnownAlias(std::string_view alias);
// Not a URN: no ":" or fewer than four ":"-separated parts.
bool IsURN(std::string_view image);

// The NSG priority of each port: p + 1000 while that stays inside 100..4096, else the
// highest priority from 4096 down that no other rule of this box uses (1000 is SSH's).
std::vector<int> PortPriorities(const std::vector<int>& ports);

// The new VM's ID from what `vm create --output json` prints; "" when it names none or
// cannot be read.
std::string CreatedVMID(std::string_view text);
// Whether a `group show --query tags -o json` answer holds ManagedBy=TARNWIG (az prints
// nothing for a group without tags).
bool GroupHasMark(std::string_view tagsJSON);
// Per lower-cased group name of a `group list -o json` answer, whether its tags hold
// ManagedBy=TARNWIG.
[[nodiscard]] Result<std::map<std::string, bool>> ParseGroupMarks(std::string_view text);

// Per lower-cased group name of a `group list -o json` answer, its
// "properties"."provisioningState" ("Succeeded", "Deleting", ...; empty when absent).
[[nodiscard]] Result<std::map<std::string, std::string>> ParseGroupStates(std::string_view text);

// The fifteen URNs added to every image list, and the five fall-back aliases.
const std::vector<std::string>& BuiltInImageURNs();
const std::vector<std::string>& FallbackImageAliases();

}  // namespace tarnwig::cloud::azure
