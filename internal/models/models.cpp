#include "internal/models/models.hpp"

#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tarnwig::models {
namespace {

using nlohmann::json;

double finite(double v) { return std::isfinite(v) ? v : 0.0; }

void readText(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) out = it->get<std::string>();
}

void readInt(const json& j, const char* key, std::int64_t& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    // Whole numbers written by other writers as floats still load.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) out = static_cast<std::int64_t>(d);
  }
}

void readFloat(const json& j, const char* key, double& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_number()) out = finite(it->get<double>());
}

// Sizes and prices out of range read as unknown (0), like a missing key.
void readQuantity(const json& j, const char* key, double& out) {
  readFloat(j, key, out);
  out = QuantityOrZero(out);
}
void readQuantity(const json& j, const char* key, std::int64_t& out) {
  readInt(j, key, out);
  out = QuantityOrZero(out);
}

void readBool(const json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it != j.end() && it->is_boolean()) out = it->get<bool>();
}

// RFC 3339 in UTC; the zero time is written as the empty text.
std::string formatTime(TimePoint t) {
  if (t == TimePoint{}) return "";
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

void readTime(const json& j, const char* key, TimePoint& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return;
  std::string s = it->get<std::string>();
  std::tm tm{};
  if (s.size() < 19 || ::strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) == nullptr) return;
  out = std::chrono::system_clock::from_time_t(::timegm(&tm));
}

}  // namespace

namespace {

template <class J>
void writeRegion(J& j, const Region& r) {
  j = J::object();
  j["ID"] = r.ID;
  j["Cloud"] = r.Cloud;
  j["Name"] = r.Name;
  j["GeoCity"] = r.GeoCity;
  j["Latitude"] = finite(r.Latitude);
  j["Longitude"] = finite(r.Longitude);
}

template <class J>
void writeOffer(J& j, const Offer& o) {
  j = J::object();
  j["Cloud"] = o.Cloud;
  J region;
  writeRegion(region, o.Region);
  j["Region"] = std::move(region);
  j["ProviderSKU"] = o.ProviderSKU;
  j["VCPU"] = o.VCPU;
  j["GPU"] = o.GPU;
  j["Arch"] = o.Arch;
  j["Perf"] = o.Perf;
  j["RAMGb"] = finite(o.RAMGb);
  j["DiskType"] = o.DiskType;
  j["DiskGb"] = finite(o.DiskGb);
  j["PricePerHour"] = finite(o.PricePerHour);
  j["SpotPricePerHour"] = finite(o.SpotPricePerHour);
}

}  // namespace

void to_json(json& j, const Region& r) { writeRegion(j, r); }
void to_json(nlohmann::ordered_json& j, const Region& r) { writeRegion(j, r); }
void to_json(json& j, const Offer& o) { writeOffer(j, o); }
void to_json(nlohmann::ordered_json& j, const Offer& o) { writeOffer(j, o); }

std::string OffersToJSON(const std::vector<Offer>& offers) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& o : offers) {
    nlohmann::ordered_json e;
    writeOffer(e, o);
    j.push_back(std::move(e));
  }
  return j.dump();
}

std::string RegionsToJSON(const std::vector<Region>& regions) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& r : regions) {
    nlohmann::ordered_json e;
    writeRegion(e, r);
    j.push_back(std::move(e));
  }
  return j.dump();
}

void from_json(const json& j, Region& r) {
  r = Region{};
  if (!j.is_object()) return;
  readText(j, "ID", r.ID);
  readText(j, "Cloud", r.Cloud);
  readText(j, "Name", r.Name);
  readText(j, "GeoCity", r.GeoCity);
  readFloat(j, "Latitude", r.Latitude);
  readFloat(j, "Longitude", r.Longitude);
}

void from_json(const json& j, Offer& o) {
  o = Offer{};
  if (!j.is_object()) return;
  readText(j, "Cloud", o.Cloud);
  if (auto it = j.find("Region"); it != j.end()) from_json(*it, o.Region);
  readText(j, "ProviderSKU", o.ProviderSKU);
  readQuantity(j, "VCPU", o.VCPU);
  readQuantity(j, "GPU", o.GPU);
  readText(j, "Arch", o.Arch);
  readText(j, "Perf", o.Perf);
  readQuantity(j, "RAMGb", o.RAMGb);
  readText(j, "DiskType", o.DiskType);
  readQuantity(j, "DiskGb", o.DiskGb);
  readQuantity(j, "PricePerHour", o.PricePerHour);
  readQuantity(j, "SpotPricePerHour", o.SpotPricePerHour);
}

void to_json(json& j, const Box& b) {
  j = json::object();
  j["ID"] = b.ID;
  j["Name"] = b.Name;
  j["ResourceGroup"] = b.ResourceGroup;
  j["Cloud"] = b.Cloud;
  j["Region"] = b.Region;
  j["State"] = b.State;
  j["CreatedAt"] = formatTime(b.CreatedAt);
  j["LastUpdatedAt"] = formatTime(b.LastUpdatedAt);
  j["PowerState"] = b.PowerState;
  j["PublicIP"] = b.PublicIP;
  j["SSHUser"] = b.SSHUser;
  j["OSFamily"] = b.OSFamily;
  j["OSName"] = b.OSName;
  j["VCPU"] = b.VCPU;
  j["RAMGb"] = finite(b.RAMGb);
  j["VMSize"] = b.VMSize;
  j["CostPerMinute"] = finite(b.CostPerMinute);
  j["CostPerMonth"] = finite(b.CostPerMonth);
  j["CostEstimated"] = b.CostEstimated;
  j["ActualCostToDate"] = finite(b.ActualCostToDate);
}

void from_json(const json& j, Box& b) {
  b = Box{};
  if (!j.is_object()) return;
  readText(j, "ID", b.ID);
  readText(j, "Name", b.Name);
  readText(j, "ResourceGroup", b.ResourceGroup);
  readText(j, "Cloud", b.Cloud);
  if (auto it = j.find("Region"); it != j.end()) from_json(*it, b.Region);
  readText(j, "State", b.State);
  readTime(j, "CreatedAt", b.CreatedAt);
  readTime(j, "LastUpdatedAt", b.LastUpdatedAt);
  readText(j, "PowerState", b.PowerState);
  readText(j, "PublicIP", b.PublicIP);
  readText(j, "SSHUser", b.SSHUser);
  readText(j, "OSFamily", b.OSFamily);
  readText(j, "OSName", b.OSName);
  readQuantity(j, "VCPU", b.VCPU);
  readQuantity(j, "RAMGb", b.RAMGb);
  readText(j, "VMSize", b.VMSize);
  readFloat(j, "CostPerMinute", b.CostPerMinute);
  readQuantity(j, "CostPerMonth", b.CostPerMonth);
  readBool(j, "CostEstimated", b.CostEstimated);
  readFloat(j, "ActualCostToDate", b.ActualCostToDate);
}

}  // namespace tarnwig::models
