#include "internal/cloud/gcp/gcp_parse.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/cloud/json_values.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud::gcp {
namespace {

namespace jv = tarnwig::cloud::json;
using jv::Field;
using jv::Num;
using jv::Str;

// gcloud may print a notice before the list; the list starts at its first "[".
std::string_view FromBracket(std::string_view text) {
  std::string_view t = platform::Trim(text);
  if (t.starts_with('{') || t.starts_with("null")) return t;  // JSON of its own: read as it is
  auto at = text.find('[');
  return at == std::string_view::npos ? text : text.substr(at);
}

Result<nlohmann::json> ReadList(std::string_view text) { return jv::ParseArray(FromBracket(text)); }

std::int64_t WholeNumber(const nlohmann::json& j, const char* key) {
  const nlohmann::json& v = Field(j, key);
  if (!v.is_number()) return 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                    : static_cast<std::int64_t>(u);
  }
  double d = v.get<double>();
  return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<std::int64_t>(d) : 0;
}

// The disk text that names the operating system: its source image, its initial source
// image, or its first license.
std::string DiskImageText(const nlohmann::json& disk) {
  if (std::string s = Str(disk, "sourceImage"); !s.empty()) return s;
  if (std::string s = Str(Field(disk, "initializeParams"), "sourceImage"); !s.empty()) return s;
  const nlohmann::json& licenses = Field(disk, "licenses");
  if (licenses.is_array()) {
    for (const auto& l : licenses) {
      if (l.is_string() && !l.get_ref<const std::string&>().empty()) return l.get<std::string>();
    }
  }
  return {};
}

struct FamilyRates {
  const char* prefix;
  double cpu;
  double ram;
};
constexpr FamilyRates kEstimates[] = {
    {"e2-", 0.021811, 0.002923}, {"n1-", 0.031611, 0.004237}, {"n2-", 0.031611, 0.004237},
    {"n2d-", 0.027502, 0.003686}, {"t2a-", 0.0224, 0.003},     {"c2-", 0.03398, 0.00455},
    {"c2d-", 0.03398, 0.00455},  {"c3-", 0.03716, 0.00498},   {"m1-", 0.0348, 0.0051},
    {"m2-", 0.0348, 0.0051},
};
constexpr const char* kKeptFamilies[] = {"e2-", "n1-", "n2-", "n2d-", "t2a-", "c2-", "c2d-", "c3-", "m1-", "m2-"};
constexpr size_t kMaxOffers = 200;

// Catalogue price keys of a SKU; nullptr when it prices none of the three families.
const char* PriceKey(std::string_view description, std::string_view group) {
  auto has = [&](std::string_view s) { return description.find(s) != std::string_view::npos; };
  if (has("N1 Predefined Instance Core") || (has("Instance Core") && group == "N1Standard")) return "n1-core";
  if (has("N1 Predefined Instance Ram") || (has("Instance Ram") && group == "N1Standard")) return "n1-ram";
  if (has("E2 Instance Core")) return "e2-core";
  if (has("E2 Instance Ram")) return "e2-ram";
  if (has("N2 Instance Core")) return "n2-core";
  if (has("N2 Instance Ram")) return "n2-ram";
  return nullptr;
}

// units + nanos/1e9 of a money value; nullopt when it is no sane price (negative, nanos
// out of range or of the other sign than the units).
std::optional<double> UnitPrice(const nlohmann::json& price) {
  std::int64_t units = 0;
  const nlohmann::json& u = Field(price, "units");
  if (u.is_string()) {
    const auto& s = u.get_ref<const std::string&>();
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), units);
    if (ec != std::errc() || end != s.data() + s.size()) units = 0;  // text that does not read counts as 0
  } else if (auto n = jv::IntFromAny(u)) {
    units = *n;
  }
  auto nanos = jv::IntFromAny(Field(price, "nanos")).value_or(0);
  if (units < 0 || nanos < 0 || nanos >= 1'000'000'000) return std::nullopt;
  return static_cast<double>(units) + static_cast<double>(nanos) / 1e9;
}

}  // namespace

std::string lastPathPart(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  auto at = text.rfind('/');
  return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

std::string zoneToRegion(std::string_view zone) {
  auto at = zone.rfind('-');
  if (at == std::string_view::npos || at == 0) return std::string(zone);
  return std::string(zone.substr(0, at));
}

Result<std::int64_t> parsePositiveInt(std::string_view text) {
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Fail("not a number");
    if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return Fail("not a number");
    v = v * 10 + (c - '0');
  }
  if (v <= 0) return Fail("not positive");
  return v;
}

Result<std::vector<Instance>> ParseInstances(std::string_view text) {
  auto list = ReadList(text);
  if (!list) return Fail(list.error());
  std::vector<Instance> out;
  out.reserve(list->size());
  for (const auto& j : *list) {
    if (!j.is_object()) continue;
    Instance in;
    in.name = Str(j, "name");
    in.id = Str(j, "id");
    in.zone = lastPathPart(Str(j, "zone"));
    in.status = Str(j, "status");
    in.machineType = lastPathPart(Str(j, "machineType"));
    const auto& nics = Field(j, "networkInterfaces");
    if (nics.is_array() && !nics.empty()) {
      const auto& access = Field(nics.front(), "accessConfigs");
      if (access.is_array() && !access.empty()) in.natIP = Str(access.front(), "natIP");
    }
    in.osFamily = "linux";
    const auto& disks = Field(j, "disks");
    if (disks.is_array()) {
      for (const auto& d : disks) {
        if (!d.is_object()) continue;
        std::string image = DiskImageText(d);
        if (image.empty()) continue;
        in.osName = lastPathPart(image);
        if (in.osName.empty()) in.osName = image;
        in.osFamily = inferOSFamilyFromLabel(image);
        break;
      }
    }
    out.push_back(std::move(in));
  }
  return out;
}

Result<std::vector<MachineType>> ParseMachineTypes(std::string_view text) {
  auto list = ReadList(text);
  if (!list) return Fail(list.error());
  std::vector<MachineType> out;
  out.reserve(list->size());
  for (const auto& j : *list) {
    if (!j.is_object()) continue;
    MachineType m;
    m.name = Str(j, "name");
    m.guestCpus = WholeNumber(j, "guestCpus");
    m.memoryMb = Num(j, "memoryMb");
    const auto& shared = Field(j, "isSharedCpu");
    m.sharedCpu = shared.is_boolean() && shared.get<bool>();
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<RegionEntry>> ParseRegions(std::string_view text) {
  auto list = ReadList(text);
  if (!list) return Fail(list.error());
  std::vector<RegionEntry> out;
  for (const auto& j : *list) {
    if (!j.is_object()) continue;
    out.push_back({Str(j, "name"), Str(j, "description")});
  }
  return out;
}

std::vector<Project> ParseProjects(std::string_view text) {
  auto list = ReadList(text);
  std::vector<Project> out;
  if (!list) return out;
  for (const auto& j : *list) {
    if (!j.is_object()) continue;
    out.push_back({Str(j, "projectId"), Str(j, "name")});
  }
  return out;
}

std::string ZoneOfRegion(std::string_view zoneList, std::string_view region) {
  zoneList = platform::Trim(zoneList);
  while (!zoneList.empty()) {
    auto end = zoneList.find('\n');
    std::string_view line = platform::Trim(zoneList.substr(0, end));
    // The filter is a pattern match: "region:(europe-west1)" also brings europe-west10.
    if (!line.empty() && zoneToRegion(line) == region) return std::string(line);
    if (end == std::string_view::npos) break;
    zoneList.remove_prefix(end + 1);
  }
  return {};
}

std::string PartialListFailure(std::string_view stderrText) {
  constexpr std::string_view kWarning = "WARNING: Some requests did not succeed";
  auto at = stderrText.find(kWarning);
  if (at == std::string_view::npos) return {};
  std::string_view rest = stderrText.substr(at + kWarning.size());
  std::string reasons;
  auto nl = rest.find('\n');
  while (nl != std::string_view::npos) {
    rest.remove_prefix(nl + 1);
    nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.starts_with(" - ")) break;
    if (!reasons.empty()) reasons += "; ";
    reasons += platform::Trim(line.substr(3));
  }
  return reasons.empty() ? "some requests did not succeed" : reasons;
}

void StateOf(std::string_view status, std::string& state, std::string& power) {
  std::string s = platform::Lower(status);
  if (s == "running") {
    state = "running";
    power = "on";
  } else if (s == "stopped" || s == "terminated") {
    state = "stopped";
    power = "off";
  } else {
    state = "unknown";
    power = "off";
  }
}

bool ValidResourceName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() < 'a' || name.front() > 'z' || name.back() == '-')
    return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string SSHUserFor(std::string_view envUser) {
  bool ok = !envUser.empty() && envUser.size() <= 32 && envUser.front() != '-';
  for (char c : envUser) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                c == '_' || c == '-');
  }
  return ok ? std::string(envUser) : std::string("tarnwig");
}

std::string EscapeDictValue(std::string_view value) {
  for (char d : std::string_view(";|~#!@%&*+?$")) {
    if (value.find(d) == std::string_view::npos) return "^" + std::string(1, d) + "^" + std::string(value);
  }
  return {};
}

std::string ImageProject(std::string_view family) {
  auto has = [&](std::string_view s) { return family.find(s) != std::string_view::npos; };
  if (has("debian")) return "debian-cloud";
  if (has("centos")) return "centos-cloud";
  if (has("rhel")) return "rhel-cloud";
  if (has("rocky")) return "rocky-linux-cloud";
  if (has("windows")) return "windows-cloud";
  return "ubuntu-os-cloud";
}

bool IsARMMachineType(std::string_view type) {
  return type.starts_with("t2a-") || type.starts_with("c4a-") || type.starts_with("n4a-");
}

bool IsARMImage(std::string_view image) {
  return image.find("-arm64") != std::string_view::npos || image.find("(ARM)") != std::string_view::npos;
}

double SharedCoreCPUs(std::string_view machineType) {
  if (machineType == "e2-micro") return 0.25;
  if (machineType == "e2-small") return 0.5;
  if (machineType == "e2-medium") return 1;
  return 0;
}

double estimateGCPPrice(std::string_view name, double cpus, double ramGb) {
  double cpu = 0.031611, ram = 0.004237;
  for (const auto& r : kEstimates) {
    if (name.starts_with(r.prefix)) {
      cpu = r.cpu;
      ram = r.ram;
      break;
    }
  }
  return cpus * cpu + ramGb * ram;
}

std::vector<models::Offer> BuildOffers(const std::vector<MachineType>& types, const models::Region& region,
                                       const PriceTable* prices) {
  const std::map<std::string, double>* rates = nullptr;
  if (prices) {
    if (auto it = prices->find(region.ID); it != prices->end()) rates = &it->second;
  }
  auto rate = [&](const char* key) {
    auto it = rates->find(key);
    return it == rates->end() ? 0.0 : it->second;
  };
  std::vector<models::Offer> out;
  out.reserve(std::min(types.size(), kMaxOffers));
  for (const auto& t : types) {
    if (out.size() >= kMaxOffers) break;
    bool kept = false;
    for (const char* p : kKeptFamilies) kept = kept || t.name.starts_with(p);
    if (!kept) continue;
    models::Offer o;
    o.Cloud = models::kCloudGCP;
    o.Region = region;
    o.ProviderSKU = t.name;
    o.VCPU = t.guestCpus;
    o.RAMGb = t.memoryMb / 1024;
    o.Arch = t.name.starts_with("t2a-") ? "arm" : "x86";
    o.Perf = t.sharedCpu ? "shared" : "dedicated";
    o.DiskType = "ssd";
    // Shared-core sizes list two vCPUs but are billed for a fraction of them.
    const double shared = SharedCoreCPUs(t.name);
    const double cpus = shared > 0 ? shared : static_cast<double>(t.guestCpus);
    double price = 0;
    if (rates) {
      const char* family = t.name.starts_with("n1-")   ? "n1"
                           : t.name.starts_with("e2-") ? "e2"
                           : t.name.starts_with("n2-") ? "n2"
                                                       : nullptr;
      if (family) {
        double core = rate((std::string(family) + "-core").c_str());
        double ram = rate((std::string(family) + "-ram").c_str());
        // One missing key would give half a price: both or the estimate.
        if (core > 0 && ram > 0) price = core * cpus + ram * o.RAMGb;
      }
    }
    if (price == 0) price = estimateGCPPrice(t.name, cpus, o.RAMGb);
    o.PricePerHour = price;
    out.push_back(std::move(o));
  }
  return out;
}

Result<std::string> AddBillingPage(std::string_view body, PriceTable& table) {
  nlohmann::json page = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (page.is_discarded()) return Fail(body.empty() ? "empty answer" : "invalid JSON");
  if (!page.is_object()) return Fail(std::string("expected a JSON object, got ") + page.type_name());
  const auto& skus = Field(page, "skus");
  if (skus.is_array()) {
    for (const auto& sku : skus) {
      const auto& cat = Field(sku, "category");
      if (Str(cat, "resourceFamily") != "Compute" || Str(cat, "usageType") != "OnDemand") continue;
      const char* key = PriceKey(Str(sku, "description"), Str(cat, "resourceGroup"));
      if (!key) continue;
      const auto& info = Field(sku, "pricingInfo");
      if (!info.is_array() || info.empty()) continue;
      const auto& tiers = Field(Field(info.front(), "pricingExpression"), "tieredRates");
      if (!tiers.is_array() || tiers.empty()) continue;
      auto price = UnitPrice(Field(tiers.front(), "unitPrice"));
      if (!price) continue;
      const auto& regions = Field(sku, "serviceRegions");
      if (!regions.is_array()) continue;
      for (const auto& r : regions) {
        if (r.is_string()) table[r.get<std::string>()][key] = *price;
      }
    }
  }
  return Str(page, "nextPageToken");
}

std::string PriceFileText(const PriceTable& table) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [region, keys] : table) {
    nlohmann::json& r = j[region] = nlohmann::json::object();
    for (const auto& [k, v] : keys) r[k] = std::isfinite(v) ? v : 0.0;
  }
  return j.dump() + "\n";
}

Result<PriceTable> ParsePriceFile(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail("price file is not valid JSON");
  PriceTable table;
  if (!j.is_object()) return table;
  for (const auto& [region, keys] : j.items()) {
    if (!keys.is_object()) continue;
    for (const auto& [k, v] : keys.items()) {
      if (v.is_number() && std::isfinite(v.get<double>())) table[region][k] = v.get<double>();
    }
  }
  return table;
}

}  // namespace tarnwig::cloud::gcp
