// Pure readers of `aws ... --output json|text` answers and the AWS adapter's pure rules
// (ARM types, zone to region, states, login users, price estimates, argument shapes).
// Nothing here runs a tool or takes a lock; every function is safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud::aws {

// The projections the adapter asks for; the readers below read exactly these shapes.
inline constexpr const char* kInstancesQuery =
    "Reservations[*].Instances[*].{InstanceId:InstanceId,Name:Tags[?Key=='Name']|[0].Value,State:State.Name,"
    "InstanceType:InstanceType,PublicIpAddress:PublicIpAddress,PrivateIpAddress:PrivateIpAddress,"
    "AvailabilityZone:Placement.AvailabilityZone,KeyName:KeyName,ManagedBy:Tags[?Key=='ManagedBy']|[0].Value,"
    "ImageId:ImageId,PlatformDetails:PlatformDetails}";
inline constexpr const char* kTypeSpecsQuery =
    "InstanceTypes[].{InstanceType:InstanceType,VCpus:VCpuInfo.DefaultVCpus,MemoryMiB:MemoryInfo.SizeInMiB}";
inline constexpr const char* kOfferTypesQuery =
    "InstanceTypes[*].{InstanceType:InstanceType,VCpuInfo:VCpuInfo,MemoryInfo:MemoryInfo,ProcessorInfo:ProcessorInfo}";
inline constexpr const char* kImageNamesQuery = "Images[].{ImageId:ImageId,Name:Name}";
inline constexpr const char* kLatestImageQuery = "sort_by(Images, &CreationDate)[-1].ImageId";

// One row of the listing projection; a missing or null member is empty.
struct Instance {
  std::string InstanceId, Name, State, InstanceType, PublicIpAddress, PrivateIpAddress, AvailabilityZone, KeyName,
      ManagedBy, ImageId, PlatformDetails;
};

struct InstanceSpec {
  std::int64_t VCPU = 0;
  double RAMGb = 0;
};

struct InstanceType {
  std::string name;
  std::int64_t vcpus = 0;
  std::int64_t memoryMiB = 0;
  bool arm = false;  // "arm64" among the supported architectures
};

using PriceMap = std::map<std::string, double>;

// The answer-cache record of a region's images: members written in the order names, mappings, arch.
struct ImageRecord {
  std::vector<std::string> names;
  std::map<std::string, std::string> mappings;  // display name -> machine-image id
  std::map<std::string, std::string> arch;      // display name -> architecture
};

// describe-instances with kInstancesQuery: a list of reservations, each a list of rows.
// Rows without an instance id are left out; any other value where a list or a row belongs
// fails the whole answer.
[[nodiscard]] Result<std::vector<Instance>> ParseInstances(std::string_view text);
// A JSON list of texts (describe-regions names); null fails.
[[nodiscard]] Result<std::vector<std::string>> ParseStringList(std::string_view text);
// describe-regions {RegionName, Endpoint} rows: the names, in order.
[[nodiscard]] Result<std::vector<std::string>> ParseRegionRows(std::string_view text);
// describe-instance-types with kTypeSpecsQuery.
[[nodiscard]] Result<std::map<std::string, InstanceSpec>> ParseTypeSpecs(std::string_view text);
// describe-images with kImageNamesQuery: (id, name) pairs with both non-empty.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> ParseImageNames(std::string_view text);
// describe-instance-types with kOfferTypesQuery.
[[nodiscard]] Result<std::vector<InstanceType>> ParseInstanceTypes(std::string_view text);
// pricing get-products: "PriceList" holds JSON texts, each a product whose first on-demand
// term's first dimension has the USD price as text. Unusable products are skipped.
[[nodiscard]] Result<PriceMap> ParsePriceList(std::string_view text);
// A stored price map (instance type -> number); nullopt unless an object of numbers with an entry.
std::optional<PriceMap> ParsePriceMap(std::string_view text);
std::string PriceMapJSON(const PriceMap& prices);
std::optional<ImageRecord> ParseImageRecord(std::string_view text);
std::string ImageRecordJSON(const ImageRecord& record);
// describe-images --output json: the first image's "State"; nullopt when unreadable or no image.
std::optional<std::string> ParseImageState(std::string_view text);
// describe-key-pairs --include-public-key: the first pair's public key ("" when it has none).
[[nodiscard]] Result<std::string> ParseKeyPairPublicKey(std::string_view text);
// describe-security-groups: the first group's id; nullopt when there is none.
std::optional<std::string> ParseFirstGroupID(std::string_view text);
// create-security-group: its "GroupId".
[[nodiscard]] Result<std::string> ParseCreatedGroupID(std::string_view text);
// run-instances: the first instance's id ("" when the answer has none).
std::string ParseFirstInstanceID(std::string_view text);

// Offers of the listed types, in the tool's order, priced from prices (0 when absent).
std::vector<models::Offer> TypesToOffers(const std::vector<InstanceType>& types, const models::Region& region,
                                         const PriceMap& prices);
// The box of a listed row; sshUser is the login user already decided, osName the image name.
models::Box InstanceToBox(const Instance& row, const std::string& region,
                          const std::map<std::string, InstanceSpec>& specs, const PriceMap& prices,
                          const std::string& osName, const std::string& sshUser);
// (State, PowerState) of an instance state name; nullopt for "terminated".
std::optional<std::pair<std::string, std::string>> MapState(std::string_view state);

// ARM when the family (text before the first ".") is "a1" or reads letters, digits, "g", letters.
bool IsARMType(std::string_view type);
// The region of an availability zone: its leading "xx-name(-name)*-N", else the zone
// without its last character.
std::string RegionFromZone(std::string_view zone);
// The login user for an image name without a catalogue.
std::string SSHUserFromImageName(std::string_view imageName);
// The regional estimates: 51 base prices times the region's factor.
PriceMap EstimatePrices(std::string_view region);
// The price list's location name of a region; nullptr when unknown.
const char* PriceLocation(std::string_view region);
// "t2.", "t3.", "t3a." and "t4g." are shared cores.
bool IsSharedType(std::string_view type);

// --tag-specifications as JSON: the name travels as a JSON string, never as shorthand syntax.
std::string TagSpecificationsJSON(const std::string& name);

// Shapes that provider text must have before it becomes an argument.
bool LooksLikeID(std::string_view text, std::string_view prefix);  // prefix then hex, e.g. "i-0abc"
bool LooksLikeRegion(std::string_view text);                       // [a-z0-9-]+
bool IsAMI(std::string_view text);                                 // begins with "ami-"

// A text answer trimmed; "" for "None" (the tool's null).
std::string TextAnswer(std::string_view out);

// The pasted call-back address cleaned of paste markers, quotes and white space.
std::string SanitizeCallbackURL(std::string_view text);

// Why a run failed, as aws said it: from its "An error occurred (Code) when calling ..." or
// "aws: error: ..." line on, else its last line.
std::optional<std::string> ToolReason(std::string_view stderrText);

}  // namespace tarnwig::cloud::aws
