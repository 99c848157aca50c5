// Shared records passed between every package: Region, Offer and Box, plus the
// text-valued kinds. Plain values with no behaviour beyond their JSON form.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarnwig::models {

// Kinds are open text: a value read back from the cache is carried as it is.
using Cloud = std::string;
using BoxState = std::string;
using PowerState = std::string;
using ChipArch = std::string;
using PerfClass = std::string;
using DiskType = std::string;

inline constexpr const char* kCloudAWS = "aws";
inline constexpr const char* kCloudAzure = "azure";
inline constexpr const char* kCloudGCP = "gcp";
inline constexpr const char* kCloudHetzner = "hetzner";
inline constexpr const char* kCloudVultr = "vultr";

inline constexpr const char* kStateRunning = "running";
inline constexpr const char* kStateStopped = "stopped";
inline constexpr const char* kStateCreating = "creating";
inline constexpr const char* kStateDeleting = "deleting";
inline constexpr const char* kStateUnknown = "unknown";

inline constexpr const char* kPowerOn = "on";
inline constexpr const char* kPowerOff = "off";

inline constexpr const char* kArchX86 = "x86";
inline constexpr const char* kArchARM = "arm";
inline constexpr const char* kPerfShared = "shared";
inline constexpr const char* kPerfDedicated = "dedicated";
inline constexpr const char* kDiskSSD = "ssd";

using TimePoint = std::chrono::system_clock::time_point;

// Cores, sizes in GB and prices are kept only when finite, not negative and below a
// million: anything else is a provider's garbage or an overflow and counts as unknown.
inline constexpr double kMaxQuantity = 1e6;
inline bool KnownQuantity(double v) { return std::isfinite(v) && v >= 0 && v < kMaxQuantity; }
inline bool KnownQuantity(std::int64_t v) { return v >= 0 && v < static_cast<std::int64_t>(kMaxQuantity); }
// The value when known, else 0 (the records' "unknown").
inline double QuantityOrZero(double v) { return KnownQuantity(v) ? v : 0; }
inline std::int64_t QuantityOrZero(std::int64_t v) { return KnownQuantity(v) ? v : 0; }

struct Region {
  std::string ID;
  models::Cloud Cloud;
  std::string Name;
  std::string GeoCity;
  double Latitude = 0;
  double Longitude = 0;

  bool operator==(const Region&) const = default;
};

struct Offer {
  models::Cloud Cloud;
  models::Region Region;
  std::string ProviderSKU;
  std::int64_t VCPU = 0;
  std::int64_t GPU = 0;
  ChipArch Arch;
  PerfClass Perf;
  double RAMGb = 0;
  models::DiskType DiskType;
  double DiskGb = 0;
  double PricePerHour = 0;
  double SpotPricePerHour = 0;

  bool operator==(const Offer&) const = default;
};

struct Box {
  std::string ID;
  std::string Name;
  std::string ResourceGroup;
  models::Cloud Cloud;
  models::Region Region;
  BoxState State;
  TimePoint CreatedAt{};  // zero when unknown
  TimePoint LastUpdatedAt{};
  models::PowerState PowerState;
  std::string PublicIP;
  std::string SSHUser;
  std::string OSFamily;
  std::string OSName;
  std::int64_t VCPU = 0;
  double RAMGb = 0;
  std::string VMSize;
  double CostPerMinute = 0;
  double CostPerMonth = 0;
  bool CostEstimated = false;
  double ActualCostToDate = 0;
  // Azure: the listing found the box's resource group marked as this program's own, so
  // deleting the box deletes the group. Not part of the JSON form.
  bool ResourceGroupMarked = false;
  // The run mark of the listing that read the box, when a listing gives it from an earlier
  // one (a failed AWS region's kept rows); 0: read by the listing that gives it. Not part of
  // the JSON form.
  std::uint64_t ListedAt = 0;

  bool operator==(const Box&) const = default;
};

// JSON form: keys are the field names in declaration order, every field present (but
// Box's ResourceGroupMarked and ListedAt).
// Reading is lenient: a missing key, null or a value of the wrong type leaves the
// field at its zero value, and so does a size or price that is not KnownQuantity; unknown
// keys are ignored. Non-finite numbers are written as 0.
void to_json(nlohmann::json& j, const Region& r);
void from_json(const nlohmann::json& j, Region& r);
void to_json(nlohmann::json& j, const Offer& o);
void from_json(const nlohmann::json& j, Offer& o);
void to_json(nlohmann::json& j, const Box& b);
void from_json(const nlohmann::json& j, Box& b);
// Key-order-preserving forms, for what is stored.
void to_json(nlohmann::ordered_json& j, const Region& r);
void to_json(nlohmann::ordered_json& j, const Offer& o);

// The stored form of a list: a JSON array with keys in field order.
std::string OffersToJSON(const std::vector<Offer>& offers);
// A region list as it is stored: keys in field order.
std::string RegionsToJSON(const std::vector<Region>& regions);
// A stored list read back; nothing when the text is no JSON array of objects.
std::optional<std::vector<Offer>> OffersFromJSON(std::string_view text);

// The OS family of an image or OS label, case and outer blanks ignored: "windows" when it
// names Windows, else "bsd" when it names FreeBSD, OpenBSD or NetBSD, else "linux".
std::string InferOSFamily(std::string_view label);

// An RFC 3339 time ("2025-01-02T03:04:05.5+01:00"; 'T' may be 't' or a blank, 'Z' may
// be 'z'), offset honoured; nothing when it does not parse.
std::optional<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace tarnwig::models
