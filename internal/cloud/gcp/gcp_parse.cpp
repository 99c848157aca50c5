/*
 * Turns gcloud output and Cloud Billing catalogue pages into provider values, and holds the small
 * naming, validation and pricing rules the provider applies to them. Most lists are read in one
 * pass by a Scanner through ScanList: nested lambdas pick out the few fields needed and skip the
 * rest. Regions and projects are parsed with nlohmann through ReadList instead. Prices start in
 * AddBillingPage, which fills a PriceTable mapping region to price key to rate. PriceFileText and
 * ParsePriceFile write that table out and read it back. BuildOffers then uses the table, and falls
 * back to estimateGCPPrice when a region lacks both rates for a family.
 */
#include "internal/cloud/gcp/gcp_parse.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/json_scan.hpp"
#include "internal/cloud/json_start.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud::gcp {
namespace {

namespace jv = tarnwig::cloud::json;
using jv::Field;
using jv::Num;
using jv::Str;

// Parses with nlohmann from the first "[" on; errors are those of ParseArray.
[[nodiscard]] Result<nlohmann::json> ReadList(std::string_view text) {
  return jv::ParseArray(FromJSONStart(text, '['));
}

using jv::KindAt;
using jv::Scanner;

// An object element (others skipped) read by onKey.
template <class F>
bool ObjectOrSkip(Scanner& sc, F&& onKey) {
  return sc.Peek() == '{' ? sc.Members(onKey) : sc.SkipValue();
}

// Only the literal true gives true. false, null, strings and numbers leave false and are skipped,
// so a quoted "true" also reads as false.
bool Bool(Scanner& sc, bool& out) {
  out = false;
  if (sc.Peek() == 't' && sc.Word("true")) {
    out = true;
    return true;
  }
  return sc.SkipValue();
}

// A whole number written as a number or as text; unreadable text and other types are 0.
bool IntOrText(Scanner& sc, std::int64_t& out) {
  out = 0;
  if (sc.Peek() != '"') return sc.Int(out);
  std::string text;
  if (!sc.Str(text)) return false;
  // Example: "16" gives 16, while "16x" or "" fails the whole-text check and leaves 0. The element
  // still counts as read.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) out = 0;
  return true;
}

// A gcloud list: from its first "[" on (JSON of its own is read as it is), each object
// element read by onObject, other elements skipped. The errors are ParseArray's. With
// onlyObjects, null and any element that is no object fail instead.
template <class F>
[[nodiscard]] Status ScanList(std::string_view text, F&& onObject, bool onlyObjects = false) {
  // Empty input reports "empty output", while input with no value after leading space reports
  // "invalid JSON".
  std::string_view t = FromJSONStart(text, '[');
  Scanner sc(t);
  sc.Ws();
  if (sc.AtEnd()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  const char first = sc.Peek();
  if (first != '[') {
    if (!sc.SkipValue() || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
    // A lone null is an empty list for callers that allow it; any other single value fails with
    // its kind named.
    if (first == 'n' && !onlyObjects) return {};
    return Fail(std::string("expected a JSON array, got ") + KindAt(first));
  }
  // Only the first stray element's kind is kept for the message.
  const char* notObject = nullptr;
  bool ok = sc.Array([&](size_t) {
    if (sc.Peek() == '{') return onObject(sc);
    if (!notObject) notObject = KindAt(sc.Peek());
    return sc.SkipValue();
  });
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  if (notObject && onlyObjects) return Fail(std::string("expected a list of objects, found ") + notObject);
  return {};
}

struct FamilyRates {
  const char* prefix;
  double cpu;
  double ram;
};
// Per-vCPU and per-GB rates for estimateGCPPrice. The first prefix that matches wins, and "n2d-"
// is not matched by "n2-" because its third character differs.
constexpr FamilyRates kEstimates[] = {
    {"e2-", 0.021811, 0.002923}, {"n1-", 0.031611, 0.004237}, {"n2-", 0.031611, 0.004237}, {"n2d-", 0.027502, 0.003686},
    {"t2a-", 0.0224, 0.003},     {"c2-", 0.03398, 0.00455},   {"c2d-", 0.03398, 0.00455},  {"c3-", 0.03716, 0.00498},
    {"m1-", 0.0348, 0.0051},     {"m2-", 0.0348, 0.0051},
};
// Same prefixes as kEstimates, so every kept type finds its own estimate row. Types of any other
// family make no offer.
constexpr const char* kKeptFamilies[] = {"e2-", "n1-", "n2-", "n2d-", "t2a-", "c2-", "c2d-", "c3-", "m1-", "m2-"};
// The cap counts kept offers only, in the order the machine types arrive.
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

}  // namespace

// Example: ".../zones/us-central1-a/" gives "us-central1-a". Trailing slashes are removed first,
// and text without a slash comes back whole.
std::string lastPathPart(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  auto at = text.rfind('/');
  return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

// Example: "us-central1-a" gives "us-central1". A name with no hyphen, or only a leading one, is
// returned unchanged.
std::string zoneToRegion(std::string_view zone) {
  auto at = zone.rfind('-');
  if (at == std::string_view::npos || at == 0) return std::string(zone);
  return std::string(zone.substr(0, at));
}

// Digits only, with no sign or space. Empty text and "0" fail as not positive, and the check
// before each step refuses a value that would pass int64 max.
[[nodiscard]] Result<std::int64_t> parsePositiveInt(std::string_view text) {
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Fail("not a number");
    if (v > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return Fail("not a number");
    v = v * 10 + (c - '0');
  }
  if (v <= 0) return Fail("not positive");
  return v;
}

// Each instance object gives one Instance. OS details come from the first disk that names an
// image, and the default family is linux.
[[nodiscard]] Result<std::vector<Instance>> ParseInstances(std::string_view text) {
  std::vector<Instance> out;
  std::string scratch;
  auto readInstance = [&](Scanner& sc) {
    Instance in;
    std::string osText;  // the first disk's text that names an image
    bool read = sc.Members([&](std::string_view key) {
      if (key == "name") return sc.Str(in.name);
      if (key == "id") return sc.Str(in.id);
      if (key == "status") return sc.Str(in.status);
      if (key == "zone") {
        if (!sc.Str(scratch)) return false;
        in.zone = lastPathPart(scratch);
        return true;
      }
      if (key == "machineType") {
        if (!sc.Str(scratch)) return false;
        in.machineType = lastPathPart(scratch);
        return true;
      }
      if (key == "networkInterfaces") {
        // Only the first interface's first access config is read. Its natIP is cleared first so a
        // later repeat of the key cannot keep an older value.
        in.natIP.clear();
        return sc.Array([&](size_t i) {
          if (i) return sc.SkipValue();
          return ObjectOrSkip(sc, [&](std::string_view k) {
            if (k != "accessConfigs") return sc.SkipValue();
            in.natIP.clear();
            return sc.Array([&](size_t j) {
              if (j) return sc.SkipValue();
              return ObjectOrSkip(
                  sc, [&](std::string_view k2) { return k2 == "natIP" ? sc.Str(in.natIP) : sc.SkipValue(); });
            });
          });
        });
      }
      if (key == "disks") {
        osText.clear();
        return sc.Array([&](size_t) {
          std::string source, initial, license;
          bool diskOk = ObjectOrSkip(sc, [&](std::string_view k) {
            if (k == "sourceImage") return sc.Str(source);
            if (k == "initializeParams") {
              initial.clear();
              return ObjectOrSkip(
                  sc, [&](std::string_view k2) { return k2 == "sourceImage" ? sc.Str(initial) : sc.SkipValue(); });
            }
            if (k == "licenses") {
              license.clear();
              return sc.Array([&](size_t) {
                if (!license.empty()) return sc.SkipValue();
                return sc.Str(license);
              });
            }
            return sc.SkipValue();
          });
          // Per disk the order is sourceImage, then initializeParams.sourceImage, then the first
          // license. Once set, later disks do not change it.
          if (osText.empty()) osText = !source.empty() ? source : !initial.empty() ? initial : license;
          return diskOk;
        });
      }
      return sc.SkipValue();
    });
    if (!read) return false;
    in.osFamily = "linux";
    if (!osText.empty()) {
      in.osName = lastPathPart(osText);
      // lastPathPart gives empty only for text made of slashes; then the raw text is kept as the
      // name.
      if (in.osName.empty()) in.osName = osText;
      in.osFamily = models::InferOSFamily(osText);
    }
    out.push_back(std::move(in));
    return true;
  };
  // The tool prints "[]" for no instance: null, or anything but an object where an
  // instance belongs, is no instance list, and reading past it would report no box.
  auto ok = ScanList(text, readInstance, /*onlyObjects=*/true);
  if (!ok) return Fail(ok.error());
  return out;
}

// Takes the first instance's id. It is empty when parsing fails or the list has no instance.
std::string CreatedInstanceID(std::string_view text) {
  auto made = ParseInstances(text);
  if (!made || made->empty()) return {};
  return made->front().id;
}

// Non-object elements and a top-level null are skipped as no machine type. Fields other than the
// four read here are ignored.
[[nodiscard]] Result<std::vector<MachineType>> ParseMachineTypes(std::string_view text) {
  std::vector<MachineType> out;
  auto ok = ScanList(text, [&](Scanner& sc) {
    MachineType m;
    bool read = sc.Members([&](std::string_view key) {
      if (key == "name") return sc.Str(m.name);
      if (key == "guestCpus") return sc.Int(m.guestCpus);
      if (key == "memoryMb") return sc.Num(m.memoryMb);
      if (key == "isSharedCpu") return Bool(sc, m.sharedCpu);
      return sc.SkipValue();
    });
    // A machine type without a name cannot be rented: it makes no offer.
    if (read && !platform::Trim(m.name).empty()) out.push_back(std::move(m));
    return read;
  });
  if (!ok) return Fail(ok.error());
  return out;
}

// Non-object elements are skipped. Each entry keeps name and description as Str reads them.
[[nodiscard]] Result<std::vector<RegionEntry>> ParseRegions(std::string_view text) {
  auto list = ReadList(text);
  if (!list) return Fail(list.error());
  std::vector<RegionEntry> out;
  for (const auto& j : *list) {
    if (!j.is_object()) continue;
    out.push_back({Str(j, "name"), Str(j, "description")});
  }
  return out;
}

// A parse failure gives an empty list, not an error, so callers cannot tell it from no projects.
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

// Returns the first listed zone whose own region equals the asked one exactly, or an empty string
// if none does. For example, europe-west10-a maps to europe-west10 and is passed over for
// europe-west1.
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

// Collects the " - " lines that follow the warning line, joined by "; ". For example, warning, " -
// quota", " - denied" gives "quota; denied". It returns empty when there is no warning, and a
// generic text when the warning has no such lines.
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
    // The final line without a newline is still read; npos then ends the loop.
    std::string_view line = rest.substr(0, nl);
    if (!line.starts_with(" - ")) break;
    if (!reasons.empty()) reasons += "; ";
    reasons += platform::Trim(line.substr(3));
  }
  return reasons.empty() ? "some requests did not succeed" : reasons;
}

// Case-insensitive. Anything other than running, stopped or terminated becomes unknown with power
// off.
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

// 1 to 63 characters, a lowercase first letter, then lowercase letters, digits or hyphens, with no
// trailing hyphen. "web-1" passes; "1web", "Web" and "web-" fail.
bool ValidResourceName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() < 'a' || name.front() > 'z' || name.back() == '-') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Accepts 1 to 32 characters of letters, digits, dot, underscore or hyphen, not starting with a
// hyphen. Anything else, including empty, becomes "tarnwig".
std::string SSHUserFor(std::string_view envUser) {
  bool ok = !envUser.empty() && envUser.size() <= 32 && envUser.front() != '-';
  for (char c : envUser) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-');
  }
  return ok ? std::string(envUser) : std::string("tarnwig");
}

// Picks the first of these characters absent from the value and writes it as "^d^" before the
// value. It returns empty only when all twelve appear.
std::string EscapeDictValue(std::string_view value) {
  for (char d : std::string_view(";|~#!@%&*+?$")) {
    if (value.find(d) == std::string_view::npos) return "^" + std::string(1, d) + "^" + std::string(value);
  }
  return {};
}

// Substring checks in this order, so a name containing two words takes the earlier project. Any
// name matching none of them goes to ubuntu-os-cloud.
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

// Fractions billed for the shared-core e2 sizes. 0 means no fraction, and BuildOffers then bills
// guestCpus.
double SharedCoreCPUs(std::string_view machineType) {
  if (machineType == "e2-micro") return 0.25;
  if (machineType == "e2-small") return 0.5;
  if (machineType == "e2-medium") return 1;
  return 0;
}

// Without a matching prefix it uses the n1 rates. Example: e2-standard-2 with 2 vCPUs and 8 GB
// gives 2*0.021811 + 8*0.002923 = 0.067006.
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
    // Only the exact region ID is looked up; a region missing from the table leaves rates null and
    // every offer estimated.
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
    // Example: memoryMb 4096 gives 4 GB, which is used both for display and in both price
    // formulas.
    o.RAMGb = t.memoryMb / 1024;
    o.Arch = IsARMMachineType(t.name) ? "arm" : "x86";
    o.Perf = t.sharedCpu ? "shared" : "dedicated";
    o.DiskType = "ssd";
    // Shared-core sizes list two vCPUs but are billed for a fraction of them.
    const double shared = SharedCoreCPUs(t.name);
    const double cpus = shared > 0 ? shared : static_cast<double>(t.guestCpus);
    double price = 0;
    if (rates) {
      // Only n1, e2 and n2 types are priced from the catalogue, matching PriceKey's keys; n2d and
      // other kept families always take the estimate.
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
    // Also catches rates stored as 0, such as non-finite values PriceFileText wrote as 0.0.
    if (price == 0) price = estimateGCPPrice(t.name, cpus, o.RAMGb);
    o.PricePerHour = price;
    out.push_back(std::move(o));
  }
  return out;
}

// Returns the next page token, which is empty on the last page. It adds Compute OnDemand SKUs that
// have a first tiered rate, each under its PriceKey, for every listed service region.
[[nodiscard]] Result<std::string> AddBillingPage(std::string_view body, PriceTable& table) {
  Scanner sc(body);
  sc.Ws();
  if (sc.AtEnd()) return Fail(body.empty() ? "empty answer" : "invalid JSON");
  if (sc.Peek() != '{') {
    const char first = sc.Peek();
    if (!sc.SkipValue() || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
    return Fail(std::string("expected a JSON object, got ") + KindAt(first));
  }
  // SKUs are added once the page has read whole: a broken page adds nothing.
  struct Sku {
    std::string description, family, group, usage;
    std::vector<std::string> regions;
    bool priced = false;
    std::int64_t units = 0, nanos = 0;
  };
  std::vector<Sku> skus;
  std::string next;
  bool ok = sc.Members([&](std::string_view key) {
    if (key == "nextPageToken") return sc.Str(next);
    if (key != "skus") return sc.SkipValue();
    // A repeated "skus" key replaces the earlier list rather than adding to it.
    skus.clear();
    return sc.Array([&](size_t) {
      Sku k;
      bool read = ObjectOrSkip(sc, [&](std::string_view f) {
        if (f == "description") return sc.Str(k.description);
        if (f == "category") {
          k.family.clear();
          k.group.clear();
          k.usage.clear();
          return ObjectOrSkip(sc, [&](std::string_view c) {
            if (c == "resourceFamily") return sc.Str(k.family);
            if (c == "resourceGroup") return sc.Str(k.group);
            if (c == "usageType") return sc.Str(k.usage);
            return sc.SkipValue();
          });
        }
        if (f == "serviceRegions") {
          k.regions.clear();
          return sc.Array([&](size_t) {
            std::string r;
            if (!sc.Str(r)) return false;
            if (!r.empty()) k.regions.push_back(std::move(r));
            return true;
          });
        }
        if (f == "pricingInfo") {
          k.priced = false;
          return sc.Array([&](size_t i) {
            // Only the first pricingInfo entry and its first tiered rate are read; priced is set
            // only when that rate exists.
            if (i) return sc.SkipValue();
            return ObjectOrSkip(sc, [&](std::string_view pi) {
              if (pi != "pricingExpression") return sc.SkipValue();
              return ObjectOrSkip(sc, [&](std::string_view pe) {
                if (pe != "tieredRates") return sc.SkipValue();
                k.priced = false;
                return sc.Array([&](size_t j) {
                  if (j) return sc.SkipValue();
                  k.priced = true;
                  k.units = k.nanos = 0;
                  return ObjectOrSkip(sc, [&](std::string_view tr) {
                    if (tr != "unitPrice") return sc.SkipValue();
                    return ObjectOrSkip(sc, [&](std::string_view up) {
                      if (up == "units") return IntOrText(sc, k.units);
                      if (up == "nanos") return IntOrText(sc, k.nanos);
                      return sc.SkipValue();
                    });
                  });
                });
              });
            });
          });
        }
        return sc.SkipValue();
      });
      // SKUs failing these checks are still parsed, so the page's syntax is checked in full.
      if (read && k.family == "Compute" && k.usage == "OnDemand" && k.priced) skus.push_back(std::move(k));
      return read;
    });
  });
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  for (const auto& k : skus) {
    const char* key = PriceKey(k.description, k.group);
    // Prices are never negative; nanos share the units' sign and stay below one unit.
    if (!key || k.units < 0 || k.nanos < 0 || k.nanos >= 1'000'000'000) continue;
    // Example: units 0 and nanos 21811000 give 0.021811. A later SKU with the same region and key
    // overwrites the earlier one.
    const double price = static_cast<double>(k.units) + static_cast<double>(k.nanos) / 1e9;
    for (const auto& r : k.regions) table[r][key] = price;
  }
  return next;
}

// An object of region to key to rate, with non-finite rates written as 0.0 and a trailing newline.
std::string PriceFileText(const PriceTable& table) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [region, keys] : table) {
    nlohmann::json& r = j[region] = nlohmann::json::object();
    for (const auto& [k, v] : keys) r[k] = std::isfinite(v) ? v : 0.0;
  }
  return j.dump() + "\n";
}

[[nodiscard]] Result<PriceTable> ParsePriceFile(std::string_view text) {
  // Parsed without exceptions; only invalid JSON is an error.
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail("price file is not valid JSON");
  PriceTable table;
  // A valid top level that is not an object gives an empty table, not an error.
  if (!j.is_object()) return table;
  for (const auto& [region, keys] : j.items()) {
    if (!keys.is_object()) continue;
    for (const auto& [k, v] : keys.items()) {
      // Non-object regions and non-numeric or non-finite rates are dropped one by one, so the rest
      // of the file is kept.
      if (v.is_number() && std::isfinite(v.get<double>())) table[region][k] = v.get<double>();
    }
  }
  return table;
}

std::optional<std::string> ToolReason(std::string_view stderrText) {
  // Prefers a line starting with "ERROR:", and otherwise falls back to LastLine's answer.
  if (auto r = FromLineStarting(stderrText, {"ERROR:"})) return r;
  return LastLine(stderrText);
}

}  // namespace tarnwig::cloud::gcp
