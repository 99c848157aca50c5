/*
 * Converts the Region, Offer and Box records to and from nlohmann JSON, parses RFC 3339 times and
 * guesses an OS family from a label. Each reader first resets the record, then lets small per-type
 * helpers overwrite a field only when its key holds a value of the right type, so anything missing
 * or malformed stays at the zero value. Sizes and prices also pass through QuantityOrZero. Writers
 * turn non-finite doubles into 0. The templated region and offer writers serve both json and
 * ordered_json, so stored lists keep field order. Box times go out through formatTime and come
 * back through ParseRFC3339.
 */
#include "internal/models/models.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/platform/strings.hpp"

namespace tarnwig::models {
namespace {

using nlohmann::json;

// NaN and infinities become 0, so a dump never holds a value that could not be read back as a
// number.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Only a string overwrites out; an absent key, null or any other type leaves out as it was, which
// is the default because every reader resets its record first.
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
  // A key that is missing or of the wrong type leaves out at its reset 0, which QuantityOrZero
  // keeps. A read of -0.5 or 1e20 becomes 0.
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
  // The zero time and the empty text map onto each other. ParseRFC3339 rejects "" because it is
  // shorter than 20 characters, so readTime leaves the field at zero and the round trip holds.
  if (t == TimePoint{}) return "";
  // Only whole seconds are formatted, so any fraction of a second is lost when the record is
  // written.
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

void readTime(const json& j, const char* key, TimePoint& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return;
  // Text that does not parse leaves the field unchanged; for example, "yesterday" keeps the reset
  // zero time.
  if (auto t = ParseRFC3339(it->get_ref<const std::string&>())) out = *t;
}

}  // namespace

namespace {

// J is json or ordered_json. With ordered_json the keys come out in insertion order, which is the
// field order written here.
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
  // The nested region is built as its own J, so with ordered_json its keys keep field order too.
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

// These overloads make plain assignment and push_back of a record work for both JSON types. Plain
// json stores its keys sorted.
void to_json(json& j, const Region& r) { writeRegion(j, r); }
void to_json(nlohmann::ordered_json& j, const Region& r) { writeRegion(j, r); }
void to_json(json& j, const Offer& o) { writeOffer(j, o); }
void to_json(nlohmann::ordered_json& j, const Offer& o) { writeOffer(j, o); }

std::string OffersToJSON(const std::vector<Offer>& offers) {
  // An ordered_json array keeps the keys in field order when dumped.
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
  // push_back(r) converts through the ordered_json overload of to_json for Region.
  for (const auto& r : regions) j.push_back(r);
  return j.dump();
}

std::optional<std::vector<Offer>> OffersFromJSON(std::string_view text) {
  // With exceptions off, bad or empty text yields a discarded value. That value is not an array,
  // so it returns nothing.
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_array()) return std::nullopt;
  std::vector<Offer> offers;
  offers.reserve(j.size());
  for (const auto& e : j) {
    // A single non-object element, as in "[{}, 3]", refuses the whole list.
    if (!e.is_object()) return std::nullopt;
    // A json exception raised while converting an element fails the whole read instead of
    // propagating.
    try {
      offers.push_back(e.get<Offer>());
    } catch (const json::exception&) {
      return std::nullopt;
    }
  }
  return offers;
}

std::optional<TimePoint> ParseRFC3339(std::string_view t) {
  // Parses exactly len digits at pos. from_chars accepts a leading '-' for int, so a sign is
  // refused explicitly; for example, "-025" must not read as year -25.
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > t.size()) return false;
    auto [p, ec] = std::from_chars(t.data() + pos, t.data() + pos + len, out);
    return ec == std::errc() && p == t.data() + pos + len && t[pos] != '-' && t[pos] != '+';
  };
  int Y, M, D, h, m, s;
  // The layout is fixed at positions 0 to 18 ("YYYY-MM-DDThh:mm:ss"). A length of at least 20
  // guarantees that t[19] exists, since a fraction or zone must follow.
  if (t.size() < 20 || !num(0, 4, Y) || t[4] != '-' || !num(5, 2, M) || t[7] != '-' || !num(8, 2, D) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !num(11, 2, h) || t[13] != ':' || !num(14, 2, m) ||
      t[16] != ':' || !num(17, 2, s))
    return std::nullopt;
  size_t i = 19;
  std::chrono::nanoseconds frac{0};
  // Each digit is weighted from 100 ms down: ".25" gives 2*100000000 + 5*10000000 = 250000000 ns.
  // From the tenth digit on, scale has reached 0, so further digits are read but add nothing.
  if (t[i] == '.') {
    size_t start = ++i;
    long long scale = 100000000, ns = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ns += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A dot with no digits after it, as in "05.Z", is rejected.
    if (i == start) return std::nullopt;
    frac = std::chrono::nanoseconds(ns);
  }
  int offset = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    // The offset must be "±hh:mm". The i + 3 check comes before t[i + 3] is indexed. "+0200" fails
    // at the colon and "+24:00" fails on oh > 23.
    if (!num(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is counted in minutes. "-07:30" gives -450, and subtracting it below adds 7h30m,
    // so 19:34:05 becomes 03:04:05 on the next day.
    offset = (t[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone, such as the "x" in "Zx", is rejected.
  if (i != t.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  // A leap second (":60") reads as the next second.
  if (!ymd.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s) -
            std::chrono::minutes(offset);
  // time_point_cast truncates any part of the fraction finer than the clock's tick.
  return std::chrono::time_point_cast<TimePoint::duration>(tp + frac);
}

void from_json(const json& j, Region& r) {
  // The reset means that a missing key yields the default and a reused record keeps nothing from
  // before. A non-object leaves the whole record at defaults.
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
  // A present but non-object "Region" still resets o.Region to its defaults.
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

// Box is written only as plain json, so its keys are sorted. ResourceGroupMarked and ListedAt are
// not written.
void to_json(json& j, const Box& b) {
  j = json::object();
  j["ID"] = b.ID;
  j["Name"] = b.Name;
  j["ResourceGroup"] = b.ResourceGroup;
  j["Cloud"] = b.Cloud;
  j["Region"] = b.Region;
  j["State"] = b.State;
  // Times are written as text, and the zero time as "".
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
  // CostPerMinute and ActualCostToDate go through readFloat, so negative or very large values are
  // kept and only non-finite ones become 0. CostPerMonth, by contrast, is clamped by readQuantity.
  readFloat(j, "CostPerMinute", b.CostPerMinute);
  readQuantity(j, "CostPerMonth", b.CostPerMonth);
  readBool(j, "CostEstimated", b.CostEstimated);
  readFloat(j, "ActualCostToDate", b.ActualCostToDate);
}

std::string InferOSFamily(std::string_view label) {
  std::string l = platform::Lower(platform::Trim(label));
  // Windows is checked before the BSD names, so "windows on freebsd" gives "windows". Matching is
  // by substring, so "bsd" alone or "Win2019Datacenter" falls through to "linux".
  if (l.find("windows") != std::string::npos) return "windows";
  for (const char* bsd : {"freebsd", "openbsd", "netbsd"}) {
    if (l.find(bsd) != std::string::npos) return "bsd";
  }
  return "linux";
}

}  // namespace tarnwig::models
