/*
 * Turns the aws tool's JSON output into the adapter's records and holds the fixed tables and small
 * rules behind them. Large answers, meaning instance listings and the Pricing API's price list,
 * are read in one pass with jv::Scanner. Smaller ones go through nlohmann::json with the jv field
 * helpers. Formats round-trip: ParsePriceMap reads what PriceMapJSON writes, and ParseImageRecord
 * reads what ImageRecordJSON writes. The rest maps instance types, zones, image names and states
 * to the values that offers and boxes carry.
 */
#include "internal/cloud/aws/aws_parse.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/json_scan.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud::aws {

using Json = nlohmann::json;
namespace jv = tarnwig::cloud::json;
using jv::Field;
using jv::Str;

namespace {

// Fails on the first element that is not an object, naming its type, so a list holding one number
// is rejected whole.
[[nodiscard]] Result<Json> ArrayOfObjects(std::string_view text) {
  auto j = jv::ParseArray(text);
  if (!j) return j;
  for (const auto& e : *j) {
    if (!e.is_object()) return Fail(std::string("expected a list of objects, found ") + e.type_name());
  }
  return j;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace {

using jv::KindAt;

// Copies the known string members into i and skips every other member; a false return means
// malformed input.
bool ReadInstance(jv::Scanner& sc, Instance& i) {
  return sc.Members([&](std::string_view key) {
    if (key == "InstanceId") return sc.Str(i.InstanceId);
    if (key == "Name") return sc.Str(i.Name);
    if (key == "State") return sc.Str(i.State);
    if (key == "InstanceType") return sc.Str(i.InstanceType);
    if (key == "PublicIpAddress") return sc.Str(i.PublicIpAddress);
    if (key == "PrivateIpAddress") return sc.Str(i.PrivateIpAddress);
    if (key == "AvailabilityZone") return sc.Str(i.AvailabilityZone);
    if (key == "KeyName") return sc.Str(i.KeyName);
    if (key == "ManagedBy") return sc.Str(i.ManagedBy);
    if (key == "ImageId") return sc.Str(i.ImageId);
    if (key == "PlatformDetails") return sc.Str(i.PlatformDetails);
    return sc.SkipValue();
  });
}

}  // namespace

// A single pass without a DOM: a listing of thousands of instances is read often.
[[nodiscard]] Result<std::vector<Instance>> ParseInstances(std::string_view text) {
  jv::Scanner sc(text);
  sc.Ws();
  // Empty or whitespace-only text fails here instead of reading as an empty listing.
  if (sc.AtEnd()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  std::vector<Instance> rows;
  // A row is a few hundred bytes of output at least: room for all, so none is moved on growth.
  rows.reserve(std::min<size_t>(text.size() / 256, size_t(1) << 16));
  const char first = sc.Peek();
  // A non-array that is still valid JSON is reported by its kind, such as object. Broken text is
  // reported as invalid JSON first.
  if (first != '[') {
    if (!sc.SkipValue() || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
    return Fail(std::string("expected a JSON array, got ") + KindAt(first));
  }
  // Anything else where a reservation or a row belongs (null too: the projection never
  // prints one) is no listing, and reading past it would report the region empty.
  const char* notList = nullptr;
  const char* notRow = nullptr;
  // The listing is a list of reservation lists, each holding instance objects. notList and notRow
  // keep only the first wrong kind. The scan still runs to the end, so invalid JSON anywhere wins
  // over the shape errors.
  bool ok = sc.Elements([&] {
    const char c = sc.Peek();
    if (c != '[') {
      if (!notList) notList = KindAt(c);
      return sc.SkipValue();
    }
    return sc.Elements([&] {
      if (sc.Peek() != '{') {
        if (!notRow) notRow = KindAt(sc.Peek());
        return sc.SkipValue();
      }
      Instance i;
      if (!ReadInstance(sc, i)) return false;
      // A row without an InstanceId is dropped.
      if (!i.InstanceId.empty()) rows.push_back(std::move(i));
      return true;
    });
  });
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  if (notList) return Fail(std::string("expected a list of instance lists, found ") + notList);
  if (notRow) return Fail(std::string("expected instance lists of objects, found ") + notRow);
  return rows;
}

[[nodiscard]] Result<std::vector<std::string>> ParseStringList(std::string_view text) {
  // null is no list of regions: the listing then asks its built-in ones, not none.
  if (platform::Trim(text) == "null") return Fail("expected a JSON array, got null");
  auto j = jv::ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<std::string> out;
  for (const auto& e : *j) {
    if (!e.is_string()) return Fail(std::string("expected a list of texts, found ") + e.type_name());
    out.push_back(e.get<std::string>());
  }
  return out;
}

[[nodiscard]] Result<std::vector<std::string>> ParseRegionRows(std::string_view text) {
  auto j = ArrayOfObjects(text);
  if (!j) return Fail(j.error());
  std::vector<std::string> out;
  for (const auto& e : *j) {
    std::string name = Str(e, "RegionName");
    // One nameless row fails the whole list.
    if (name.empty()) return Fail("a region row has no RegionName");
    out.push_back(std::move(name));
  }
  return out;
}

[[nodiscard]] Result<std::map<std::string, InstanceSpec>> ParseTypeSpecs(std::string_view text) {
  auto j = ArrayOfObjects(text);
  if (!j) return Fail(j.error());
  std::map<std::string, InstanceSpec> out;
  for (const auto& e : *j) {
    std::string type = Str(e, "InstanceType");
    // Rows without a type are skipped, and a later duplicate replaces an earlier one. MemoryMiB
    // 8192 becomes 8.0 GB.
    if (type.empty()) continue;
    out[type] = {jv::Int(e, "VCpus"), static_cast<double>(jv::Int(e, "MemoryMiB")) / 1024.0};
  }
  return out;
}

[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> ParseImageNames(std::string_view text) {
  auto j = ArrayOfObjects(text);
  if (!j) return Fail(j.error());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : *j) {
    std::string id = Str(e, "ImageId"), name = Str(e, "Name");
    // Pairs with an empty ID or name are dropped.
    if (!id.empty() && !name.empty()) out.emplace_back(std::move(id), std::move(name));
  }
  return out;
}

[[nodiscard]] Result<std::vector<InstanceType>> ParseInstanceTypes(std::string_view text) {
  auto j = ArrayOfObjects(text);
  if (!j) return Fail(j.error());
  std::vector<InstanceType> out;
  out.reserve(j->size());
  for (const auto& e : *j) {
    InstanceType t;
    t.name = Str(e, "InstanceType");
    // A type without a name cannot be rented: it makes no offer, and the others still do.
    if (platform::Trim(t.name).empty()) continue;
    t.vcpus = jv::Int(Field(e, "VCpuInfo"), "DefaultVCpus");
    t.memoryMiB = jv::Int(Field(e, "MemoryInfo"), "SizeInMiB");
    const Json& archs = Field(Field(e, "ProcessorInfo"), "SupportedArchitectures");
    if (archs.is_array()) {
      // A type is ARM when any listed architecture is exactly "arm64", so a type listing both
      // counts as ARM.
      for (const auto& a : archs) t.arm = t.arm || (a.is_string() && a.get_ref<const std::string&>() == "arm64");
    }
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// Reads the members of the object at the cursor up to the first one, which first(sc) reads;
// the rest is skipped. An empty object or another value leaves found false.
template <typename F>
bool FirstMember(jv::Scanner& sc, bool& found, F&& first) {
  if (sc.Peek() != '{') return sc.SkipValue();
  return sc.Members([&](std::string_view) {
    if (found) return sc.SkipValue();
    found = true;
    return first();
  });
}

// One product of the price list: its instance type and the USD price of the first
// dimension of its first on-demand term; nullopt when any of them is missing.
std::optional<std::pair<std::string, double>> ReadProduct(std::string_view text) {
  jv::Scanner sc(text);
  sc.Ws();
  if (sc.Peek() != '{') return std::nullopt;
  std::string type;
  std::optional<double> usd;
  bool ok = sc.Members([&](std::string_view key) {
    // From the product part, only attributes.instanceType is read.
    if (key == "product") {
      return sc.Object([] {},
                       [&](std::string_view k) {
                         if (k != "attributes") return sc.SkipValue();
                         return sc.Object(
                             [] {},
                             [&](std::string_view k2) { return k2 == "instanceType" ? sc.Str(type) : sc.SkipValue(); });
                       });
    }
    if (key != "terms") return sc.SkipValue();
    return sc.Object([] {},
                     [&](std::string_view k) {
                       if (k != "OnDemand") return sc.SkipValue();
                       bool term = false;
                       return FirstMember(sc, term, [&] {
                         return sc.Object([] {},
                                          [&](std::string_view k2) {
                                            if (k2 != "priceDimensions") return sc.SkipValue();
                                            bool dim = false;
                                            return FirstMember(sc, dim, [&] {
                                              return sc.Object([] {},
                                                               [&](std::string_view k3) {
                                                                 if (k3 != "pricePerUnit") return sc.SkipValue();
                                                                 return sc.Object(
                                                                     [] {},
                                                                     [&](std::string_view k4) {
                                                                       if (k4 != "USD") return sc.SkipValue();
                                                                       std::string_view v;
                                                                       // The price may be quoted text or a bare number;
                                                                       // either ends up in usd.
                                                                       if (sc.Peek() == '"') {
                                                                         if (!sc.String(v)) return false;
                                                                         usd = jv::FloatFromAny(Json(std::string(v)));
                                                                         return true;
                                                                       }
                                                                       double d = 0;
                                                                       if (!sc.Num(d)) return false;
                                                                       usd = d;
                                                                       return true;
                                                                     });
                                                               });
                                            });
                                          });
                       });
                     });
  });
  // The document must be one whole valid object with a type and a USD price above zero, so a price
  // of "0.0000000000" drops the product.
  if (!ok || (sc.Ws(), !sc.AtEnd()) || type.empty() || !usd || *usd <= 0) return std::nullopt;
  return std::pair{std::move(type), *usd};
}

}  // namespace

[[nodiscard]] Result<PriceMap> ParsePriceList(std::string_view text) {
  jv::Scanner sc(text);
  sc.Ws();
  if (sc.AtEnd()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  const char first = sc.Peek();
  if (first != '{') {
    if (!sc.SkipValue() || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
    return Fail(std::string("expected a JSON object, got ") + KindAt(first));
  }
  PriceMap prices;
  bool list = false;
  bool ok = sc.Members([&](std::string_view key) {
    // Only a PriceList member holding an array is read. Each element is itself a JSON document
    // inside a string, read separately by ReadProduct. Non-string elements and unusable products
    // are skipped.
    if (key != "PriceList" || sc.Peek() != '[') return sc.SkipValue();
    list = true;
    return sc.Elements([&] {
      if (sc.Peek() != '"') return sc.SkipValue();
      std::string_view item;
      if (!sc.String(item)) return false;
      // A later product of the same type replaces an earlier one.
      if (auto p = ReadProduct(item)) prices[p->first] = p->second;
      return true;
    });
  });
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  // A missing PriceList is an error, while a list with no usable product yields an empty map.
  if (!list) return Fail("the answer has no PriceList list");
  return prices;
}

// Reads the cache text that PriceMapJSON writes. An empty object or any non-numeric value gives
// nullopt, which fetchPrices treats as a miss.
std::optional<PriceMap> ParsePriceMap(std::string_view text) {
  auto j = jv::ParseObject(text);
  if (!j || j->empty()) return std::nullopt;
  PriceMap out;
  for (const auto& [k, v] : j->items()) {
    if (!v.is_number()) return std::nullopt;
    out[k] = v.get<double>();
  }
  return out;
}

// The map becomes an object of type names to numbers, the form ParsePriceMap reads back.
std::string PriceMapJSON(const PriceMap& prices) { return Json(prices).dump(); }

// The names array is required, and non-string names are dropped. mappings and arch are optional,
// and their non-string values are skipped.
std::optional<ImageRecord> ParseImageRecord(std::string_view text) {
  auto j = jv::ParseObject(text);
  if (!j) return std::nullopt;
  ImageRecord r;
  const Json& names = Field(*j, "names");
  if (!names.is_array()) return std::nullopt;
  for (const auto& n : names) {
    if (n.is_string()) r.names.push_back(n.get<std::string>());
  }
  auto readMap = [](const Json& m, std::map<std::string, std::string>& out) {
    if (!m.is_object()) return;
    for (const auto& [k, v] : m.items()) {
      if (v.is_string()) out[k] = v.get<std::string>();
    }
  };
  readMap(Field(*j, "mappings"), r.mappings);
  readMap(Field(*j, "arch"), r.arch);
  return r;
}

std::string ImageRecordJSON(const ImageRecord& record) {
  // ordered_json keeps the keys in the order written: names, mappings, arch.
  nlohmann::ordered_json j;
  j["names"] = record.names;
  j["mappings"] = record.mappings;
  j["arch"] = record.arch;
  return j.dump();
}

std::optional<std::string> ParseImageState(std::string_view text) {
  auto j = jv::ParseObject(text);
  if (!j) return std::nullopt;
  const Json& images = Field(*j, "Images");
  // Only the first image's State is read.
  if (!images.is_array() || images.empty()) return std::nullopt;
  return Str(images.front(), "State");
}

[[nodiscard]] Result<std::string> ParseKeyPairPublicKey(std::string_view text) {
  auto j = jv::ParseObject(text);
  if (!j) return Fail(j.error());
  const Json& pairs = Field(*j, "KeyPairs");
  // An answer with no pair is an error, so EnsureKeyPair treats that pair's key as not the user's.
  if (!pairs.is_array() || pairs.empty()) return Fail("no key pair in the answer");
  return Str(pairs.front(), "PublicKey");
}

std::optional<std::string> ParseFirstGroupID(std::string_view text) {
  auto j = jv::ParseObject(text);
  if (!j) return std::nullopt;
  const Json& groups = Field(*j, "SecurityGroups");
  if (!groups.is_array() || groups.empty()) return std::nullopt;
  return Str(groups.front(), "GroupId");
}

[[nodiscard]] Result<std::string> ParseCreatedGroupID(std::string_view text) {
  auto j = jv::ParseObject(text);
  if (!j) return Fail(j.error());
  std::string id = Str(*j, "GroupId");
  if (id.empty()) return Fail("the answer has no GroupId");
  return id;
}

// Returns an empty string on any parse failure; CreateBox only logs the result.
std::string ParseFirstInstanceID(std::string_view text) {
  auto j = jv::ParseObject(text);
  if (!j) return {};
  const Json& list = Field(*j, "Instances");
  if (!list.is_array() || list.empty()) return {};
  return Str(list.front(), "InstanceId");
}

// Types of the t2, t3, t3a and t4g families count as shared performance in TypesToOffers; all
// others count as dedicated.
bool IsSharedType(std::string_view type) {
  return type.starts_with("t2.") || type.starts_with("t3.") || type.starts_with("t3a.") || type.starts_with("t4g.");
}

std::vector<models::Offer> TypesToOffers(const std::vector<InstanceType>& types, const models::Region& region,
                                         const PriceMap& prices) {
  std::vector<models::Offer> offers;
  offers.reserve(types.size());
  for (const auto& t : types) {
    models::Offer o;
    o.Cloud = models::kCloudAWS;
    o.Region = region;
    o.ProviderSKU = t.name;
    o.VCPU = t.vcpus;
    o.Arch = t.arm ? models::kArchARM : models::kArchX86;
    o.Perf = IsSharedType(t.name) ? models::kPerfShared : models::kPerfDedicated;
    o.RAMGb = static_cast<double>(t.memoryMiB) / 1024.0;
    // A type missing from prices keeps the Offer's default price.
    if (auto it = prices.find(t.name); it != prices.end()) o.PricePerHour = it->second;
    offers.push_back(std::move(o));
  }
  return offers;
}

// Maps an EC2 state to a pair of box state and power state. "terminated" gives nullopt, and any
// other unknown word, such as "rebooting", gives unknown and off.
std::optional<std::pair<std::string, std::string>> MapState(std::string_view state) {
  if (state == "pending") return std::pair{models::kStateCreating, models::kPowerOff};
  if (state == "running") return std::pair{models::kStateRunning, models::kPowerOn};
  if (state == "stopped" || state == "stopping" || state == "shutting-down")
    return std::pair{models::kStateStopped, models::kPowerOff};
  if (state == "terminated") return std::nullopt;
  return std::pair{models::kStateUnknown, models::kPowerOff};
}

models::Box InstanceToBox(const Instance& row, const std::string& region,
                          const std::map<std::string, InstanceSpec>& specs, const PriceMap& prices,
                          const std::string& osName, const std::string& sshUser) {
  models::Box b;
  b.ID = row.InstanceId;
  b.Name = row.Name.empty() ? row.InstanceId : row.Name;
  b.Cloud = models::kCloudAWS;
  b.Region.ID = region;
  b.Region.Cloud = models::kCloudAWS;
  b.Region.Name = region;
  b.ResourceGroup = row.AvailabilityZone;
  // Here a terminated instance shows as unknown and powered off instead of being left out.
  auto state =
      MapState(row.State).value_or(std::pair<std::string, std::string>{models::kStateUnknown, models::kPowerOff});
  b.State = state.first;
  b.PowerState = state.second;
  b.PublicIP = row.PublicIpAddress;
  b.SSHUser = sshUser;
  b.OSFamily = models::InferOSFamily(row.PlatformDetails);
  b.OSName = osName;
  // When the platform details give only a Linux family, the OS name may yield a more exact family.
  if (!osName.empty() && b.OSFamily == "linux") b.OSFamily = models::InferOSFamily(osName);
  b.VMSize = row.InstanceType;
  if (auto it = specs.find(row.InstanceType); it != specs.end()) {
    b.VCPU = it->second.VCPU;
    b.RAMGb = it->second.RAMGb;
  }
  // Monthly cost is the hourly price times kHoursPerMonth; a type with no price leaves it unset.
  if (auto it = prices.find(row.InstanceType); it != prices.end()) b.CostPerMonth = it->second * kHoursPerMonth;
  return b;
}

// A family is ARM when it is "a1", or when it is letters, then digits, then "g", then only
// lowercase letters. "m6g.large" gives family "m6g": letter "m", digit "6", then "g", so true.
// "c7gn" is true. "m5" fails because nothing follows the digits. "g5" fails because no "g" follows
// its digits.
bool IsARMType(std::string_view type) {
  std::string_view family = type.substr(0, type.find('.'));
  if (family == "a1") return true;
  size_t i = 0;
  while (i < family.size() && IsLowerAlpha(family[i])) ++i;
  if (i == 0) return false;
  size_t digits = i;
  while (i < family.size() && IsDigit(family[i])) ++i;
  if (i == digits || i >= family.size() || family[i] != 'g') return false;
  for (++i; i < family.size(); ++i) {
    if (!IsLowerAlpha(family[i])) return false;
  }
  return true;
}

// The shape read is two letters, then one or more hyphen-joined words, then a number. For
// "us-west-2-lax-1a" that is "us", "west", "2", giving "us-west-2". A zone that does not fit loses
// only its last character: "use1-az1" gives "use1-az", and "us-1" breaks at the digit before any
// word and gives "us-".
std::string RegionFromZone(std::string_view zone) {
  // Local and Wavelength zones ("us-west-2-lax-1a") name their parent region first.
  size_t i = 0;
  auto letters = [&] {
    size_t s = i;
    while (i < zone.size() && IsLowerAlpha(zone[i])) ++i;
    return i - s;
  };
  if (letters() == 2) {
    int words = 0;
    while (i + 1 < zone.size() && zone[i] == '-') {
      size_t save = i++;
      if (IsDigit(zone[i])) {
        if (words == 0) break;
        while (i < zone.size() && IsDigit(zone[i])) ++i;
        return std::string(zone.substr(0, i));
      }
      if (letters() == 0) {
        i = save;
        break;
      }
      ++words;
    }
  }
  if (zone.empty()) return {};
  return std::string(zone.substr(0, zone.size() - 1));
}

// The first matching substring of the trimmed, lowercased name wins. A name holding both "debian"
// and "amazon" gets "admin", and a name matching nothing gets "ec2-user".
std::string SSHUserFromImageName(std::string_view imageName) {
  std::string n = platform::Lower(platform::Trim(imageName));
  auto has = [&](const char* s) { return n.find(s) != std::string::npos; };
  if (has("ubuntu")) return "ubuntu";
  if (has("debian")) return "admin";
  if (has("centos")) return "centos";
  if (has("fedora")) return "fedora";
  for (const char* s : {"rhel", "red hat", "suse", "opensuse", "amazon", "amzn", "al2"}) {
    if (has(s)) return "ec2-user";
  }
  if (has("arch")) return "arch";
  if (has("rocky")) return "rocky";
  if (has("alma") || has("freebsd")) return "ec2-user";
  if (has("kali")) return "kali";
  return "ec2-user";
}

namespace {

struct Estimate {
  const char* family;
  std::array<double, 12> prices;  // nano .. 24xlarge; 0 where the family has no such size
};
// Index i here names the size whose estimate sits at index i of each prices array.
constexpr const char* kSizes[12] = {"nano",    "micro",   "small",   "medium",   "large",    "xlarge",
                                    "2xlarge", "4xlarge", "8xlarge", "12xlarge", "16xlarge", "24xlarge"};
constexpr Estimate kEstimates[] = {
    {"t3", {0.0052, 0.0104, 0.0208, 0.0416, 0.0832, 0.1664, 0.3328, 0, 0, 0, 0, 0}},
    {"t2", {0.0058, 0.0116, 0.023, 0.0464, 0.0928, 0.1856, 0.3712, 0, 0, 0, 0, 0}},
    {"t3a", {0.0047, 0.0094, 0.0188, 0.0376, 0.0752, 0.1504, 0.3008, 0, 0, 0, 0, 0}},
    {"m5", {0, 0, 0, 0, 0.096, 0.192, 0.384, 0.768, 1.536, 2.304, 3.072, 4.608}},
    {"m6i", {0, 0, 0, 0, 0.096, 0.192, 0.384, 0.768, 1.536, 2.304, 0, 0}},
    {"m6a", {0, 0, 0, 0, 0.0864, 0.1728, 0.3456, 0.6912, 0, 0, 0, 0}},
    {"c5", {0, 0, 0, 0, 0.085, 0.17, 0.34, 0.68, 0, 0, 0, 0}},
    {"c6i", {0, 0, 0, 0, 0.085, 0.17, 0.34, 0.68, 0, 0, 0, 0}},
    {"r5", {0, 0, 0, 0, 0.126, 0.252, 0.504, 1.008, 0, 0, 0, 0}},
};

// Region codes paired with the location names that the Pricing API filters on; PriceLocation
// searches this table.
constexpr std::pair<const char*, const char*> kLocations[] = {
    {"us-east-1", "US East (N. Virginia)"},
    {"us-east-2", "US East (Ohio)"},
    {"us-west-1", "US West (N. California)"},
    {"us-west-2", "US West (Oregon)"},
    {"af-south-1", "Africa (Cape Town)"},
    {"ap-east-1", "Asia Pacific (Hong Kong)"},
    {"ap-south-1", "Asia Pacific (Mumbai)"},
    {"ap-south-2", "Asia Pacific (Hyderabad)"},
    {"ap-northeast-1", "Asia Pacific (Tokyo)"},
    {"ap-northeast-2", "Asia Pacific (Seoul)"},
    {"ap-northeast-3", "Asia Pacific (Osaka)"},
    {"ap-southeast-1", "Asia Pacific (Singapore)"},
    {"ap-southeast-2", "Asia Pacific (Sydney)"},
    {"ap-southeast-3", "Asia Pacific (Jakarta)"},
    {"ap-southeast-4", "Asia Pacific (Melbourne)"},
    {"ca-central-1", "Canada (Central)"},
    {"eu-central-1", "EU (Frankfurt)"},
    {"eu-central-2", "Europe (Zurich)"},
    {"eu-west-1", "EU (Ireland)"},
    {"eu-west-2", "EU (London)"},
    {"eu-west-3", "EU (Paris)"},
    {"eu-south-1", "EU (Milan)"},
    {"eu-south-2", "Europe (Spain)"},
    {"eu-north-1", "EU (Stockholm)"},
    {"me-south-1", "Middle East (Bahrain)"},
    {"me-central-1", "Middle East (UAE)"},
    {"sa-east-1", "South America (Sao Paulo)"},
    {"il-central-1", "Israel (Tel Aviv)"},
};

}  // namespace

// Every nonzero table entry becomes "<family>.<size>", scaled by a factor chosen from the region's
// first three characters. For "eu-west-1", m5.large costs 0.096 times 1.10 = 0.1056 per hour. A
// prefix not listed, or a region shorter than three characters, keeps a factor of 1.0.
PriceMap EstimatePrices(std::string_view region) {
  double factor = 1.0;
  std::string_view p = region.substr(0, 3);
  if (p == "ap-")
    factor = 1.15;
  else if (p == "eu-")
    factor = 1.10;
  else if (p == "sa-")
    factor = 1.25;
  else if (p == "af-")
    factor = 1.20;
  else if (p == "me-")
    factor = 1.15;
  PriceMap out;
  for (const auto& e : kEstimates) {
    for (size_t i = 0; i < e.prices.size(); ++i) {
      if (e.prices[i] > 0) out[std::string(e.family) + "." + kSizes[i]] = e.prices[i] * factor;
    }
  }
  return out;
}

// Returns nullptr for a region not in the table, and fetchPricesFromAPI then keeps the estimates.
const char* PriceLocation(std::string_view region) {
  for (const auto& [code, location] : kLocations) {
    if (region == code) return location;
  }
  return nullptr;
}

// Builds one tag specification for an instance, carrying the Name tag and the managed-by tag; -1
// gives compact output.
std::string TagSpecificationsJSON(const std::string& name) {
  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  tags.push_back({{"Key", "Name"}, {"Value", name}});
  tags.push_back({{"Key", kManagedByKey}, {"Value", kManagedByValue}});
  nlohmann::ordered_json spec = nlohmann::ordered_json::array();
  spec.push_back({{"ResourceType", "instance"}, {"Tags", tags}});
  // Invalid UTF-8 in a name is replaced rather than thrown over.
  return spec.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The part after prefix must be non-empty lowercase hex: "sg-0a1b" passes, while "sg-" and
// "sg-0A1B" fail.
bool LooksLikeID(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return false;
  return std::all_of(text.begin() + prefix.size(), text.end(), IsHex);
}

// A leading hyphen is refused, so a region cannot be taken for an option where it is passed to the
// tool.
bool LooksLikeRegion(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return IsLowerAlpha(c) || IsDigit(c) || c == '-'; });
}

bool IsAMI(std::string_view text) { return text.starts_with("ami-"); }

std::string TextAnswer(std::string_view out) {
  std::string_view t = platform::Trim(out);
  // An answer of exactly "None" after trimming counts as no value.
  if (t == "None") return {};
  return std::string(t);
}

std::string SanitizeCallbackURL(std::string_view text) {
  std::string s(platform::Trim(text));
  if (s.empty()) return {};
  // Every occurrence of the two escape markers is removed; 6 is the length of each.
  for (const char* marker : {"\x1b[200~", "\x1b[201~"}) {
    for (size_t at; (at = s.find(marker)) != std::string::npos;) s.erase(at, 6);
  }
  size_t start = std::string::npos;
  for (size_t i = s.find("http"); i != std::string::npos; i = s.find("http", i + 1)) {
    std::string_view rest(s.data() + i, s.size() - i);
    if (rest.starts_with("http://") || rest.starts_with("https://")) {
      size_t scheme = rest.starts_with("https://") ? 8 : 7;
      if (rest.size() > scheme && !std::isspace(static_cast<unsigned char>(rest[scheme]))) {
        start = i;
        break;
      }
    }
  }
  if (start != std::string::npos) {
    size_t end = start;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    s = s.substr(start, end - start);
  }
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
  while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) {
    if (!std::isspace(static_cast<unsigned char>(s[i]))) out += s[i];
  }
  return out;
}

// Prefers the first line starting with a known error prefix, and otherwise uses the last line of
// stderr.
std::optional<std::string> ToolReason(std::string_view stderrText) {
  if (auto r = FromLineStarting(stderrText, {"An error occurred", "aws: error:"})) return r;
  return LastLine(stderrText);
}

}  // namespace tarnwig::cloud::aws
