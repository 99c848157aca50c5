/*
 * Turns az output into the types the Azure provider uses. That covers error text into codes and
 * reasons, subscription, VM, location, size and resource-group listings, and retail price answers
 * into per-SKU maps. Large listings are read with the streaming json::Scanner through scanArray
 * and per-key member callbacks, which avoids building a whole document. Small ones go through
 * nlohmann::json. Alongside sit fixed rules: ARM and Gen2 size checks, price estimates, box and VM
 * state mapping, NSG port priorities and the image alias and URN tables. The offer and price
 * writers and readers here must agree: ScanOfferList reads what sharedOffers stores, and
 * ParseCachedPrices reads PricesJSON's output.
 */
#include "internal/cloud/azure/azure_parse.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/cloud/json_scan.hpp"
#include "internal/cloud/json_start.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/platform/outside_text.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Splits at "\n" as az writes its error text; a trailing "\r" stays part of the line.
std::vector<std::string_view> lines(std::string_view text) {
  // Every "\n" starts a new piece, so "a\nb\n" gives "a", "b" and a final empty piece, and empty
  // text gives one empty piece; the loop runs while start equals the size to produce that last
  // piece.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The line must start with prefix; the rest is trimmed, so "Code:  QuotaExceeded " gives
// "QuotaExceeded".
std::string restAfter(std::string_view line, std::string_view prefix) {
  return std::string(platform::Trim(line.substr(prefix.size())));
}

// The lines az writes after a message's own: the next part of the record, or a blank line.
bool endsMessage(std::string_view trimmed) {
  static constexpr std::string_view kParts[] = {
      "Code:", "Message:", "Target:", "Exception Details:", "Inner error:", "Additional Information:"};
  return trimmed.empty() ||
         std::any_of(std::begin(kParts), std::end(kParts), [&](std::string_view p) { return trimmed.starts_with(p); });
}

}  // namespace

// Returns nothing when no Code line is found, even if a Message was seen. A later Code line
// replaces an earlier one, and a Code line right after "Exception Details:" counts too. Details
// are extracted only from a non-empty message.
std::optional<AzureError> ParseAzureError(std::string_view stderrText) {
  if (stderrText.empty()) return std::nullopt;
  std::optional<std::string> code;
  std::string message;
  auto all = lines(stderrText);
  for (size_t i = 0; i < all.size(); ++i) {
    std::string_view line = platform::Trim(all[i]);
    if (line.starts_with("Code:")) {
      code = restAfter(line, "Code:");
    } else if (line.starts_with("Message:")) {
      // A message with line ends goes on over the lines that follow it.
      message = restAfter(line, "Message:");
      // Continuation lines are trimmed and joined with "\n" until a blank line or another record
      // part. For example "Message: Quota exceeded", "Current Limit: 10", "Code: X" gives the
      // message "Quota exceeded\nCurrent Limit: 10".
      for (; i + 1 < all.size() && !endsMessage(platform::Trim(all[i + 1])); ++i)
        message.append("\n").append(platform::Trim(all[i + 1]));
    } else if (line.starts_with("Exception Details:") && i + 1 < all.size()) {
      std::string_view next = platform::Trim(all[i + 1]);
      if (next.starts_with("Code:")) code = restAfter(next, "Code:");
    }
  }
  if (!code) return std::nullopt;
  AzureError e;
  e.Code = *code;
  e.Message = message;
  if (!message.empty()) e.Details = extractDetailsFromMessage(message);
  return e;
}

// The patterns are compiled once and kept for the life of the program. Each key gets the first
// match's captured group, and keys whose pattern does not match are absent. For example, "Current
// Limit: 10, Location: eastus" yields CurrentLimit "10" and Location "eastus".
std::map<std::string, std::string> extractDetailsFromMessage(std::string_view message) {
  struct Pattern {
    const char* key;
    const RE2* re;
  };
  static const Pattern kPatterns[] = {
      {"CurrentLimit", new RE2(R"(Current Limit:\s*(\d+))")},
      {"CurrentUsage", new RE2(R"(Current Usage:\s*(\d+))")},
      {"AdditionalRequired", new RE2(R"(Additional Required:\s*(\d+))")},
      {"NewLimitRequired", new RE2(R"(New Limit Required:\s*(\d+))")},
      {"Location", new RE2(R"(Location:\s*(\w+))")},
      {"Family", new RE2(R"(approved\s+(\w+)\s+Cores quota)")},
      {"ResourceType", new RE2(R"(resourceName['"]\s*:\s*['"](\w+)['"])")},
  };
  std::map<std::string, std::string> out;
  for (const auto& p : kPatterns) {
    std::string value;
    if (RE2::PartialMatch(re2::StringPiece(message.data(), message.size()), *p.re, &value)) out[p.key] = value;
  }
  return out;
}

// Only digits that follow a 'v' survive, because every other letter resets the flag. That keeps
// the version and drops the vCPU count.
bool isAzureARMSize(std::string_view size) {
  // "Standard_D2ps_v5" becomes "standarddpsv5": the vCPU count and "_" go, the version stays.
  std::string norm;
  bool version = false;
  for (char c : platform::Lower(size)) {
    if (c == '_') continue;
    bool digit = c >= '0' && c <= '9';
    if (digit && !version) continue;
    if (!digit) version = c == 'v';
    norm += c;
  }
  // Only these three ARM families at version 5 count. For example, "Standard_E4ps_v5" normalizes
  // to "standardepsv5" and matches.
  return contains(norm, "dpsv5") || contains(norm, "epsv5") || contains(norm, "dplsv5");
}

// Matches the "(ARM)" label or "arm64" anywhere in the image text, case-sensitive.
bool isAzureARMImage(std::string_view image) { return contains(image, "(ARM)") || contains(image, "arm64"); }

// Refuses only names starting "standard_a" that contain "_v2", and names starting "basic_a",
// compared lowercase. Every other name passes, unknown ones included; for example,
// "Standard_A2_v2" is refused and "Standard_B1s" passes.
bool vmSizeSupportsGen2(std::string_view size) {
  std::string s = platform::Lower(size);
  if (s.starts_with("standard_a") && contains(s, "_v2")) return false;
  return !s.starts_with("basic_a");
}

// Accepts 1 to 64 ASCII letters, digits and hyphens, with a letter or digit first; a trailing
// hyphen is allowed.
bool ValidAzureBoxName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '-'; });
}

// The first row whose text occurs anywhere in the lowercased size sets the hourly rate per vCPU
// and per GB; with no match the D-series rates apply. The hourly sum is scaled by kHoursPerMonth.
double estimateAzurePrice(std::string_view size, std::int64_t vcpu, double ramGb) {
  struct Row {
    const char* part;
    double perCPU, perGB;
  };
  static const Row kRows[] = {
      {"standard_b", 0.02, 0.003}, {"standard_a", 0.025, 0.003}, {"standard_d", 0.04, 0.004},
      {"standard_e", 0.05, 0.005}, {"standard_f", 0.06, 0.003},  {"standard_n", 0.15, 0.008},
  };
  std::string s = platform::Lower(size);
  double perCPU = 0.04, perGB = 0.004;
  for (const auto& r : kRows) {
    if (contains(s, r.part)) {
      perCPU = r.perCPU;
      perGB = r.perGB;
      break;
    }
  }
  // An unknown RAM is taken as 4 GB per vCPU. For example, "Standard_B2s" with 2 vCPUs and RAM 0
  // becomes 8 GB: 0.02*2 + 8*0.003 = 0.064 per hour before scaling.
  if (ramGb == 0 && vcpu > 0) ramGb = 4.0 * static_cast<double>(vcpu);
  return (perCPU * static_cast<double>(vcpu) + ramGb * perGB) * kHoursPerMonth;
}

// The three names are joined with spaces and lowercased, so "spot" or "low priority" in any of
// them marks the price.
bool isSpotLikeAzurePrice(std::string_view productName, std::string_view skuName, std::string_view meterName) {
  std::string all =
      platform::Lower(std::string(productName) + " " + std::string(skuName) + " " + std::string(meterName));
  return contains(all, "spot") || contains(all, "low priority");
}

namespace azure {
namespace {

using json::Scanner;

// The elements of the array at the cursor; one(sc) reads one element. "null" is empty
// unless nullFails.
template <class F>
[[nodiscard]] Status scanArray(std::string_view text, F&& one, bool nullFails = false) {
  // Blank text fails as empty output. A lone null counts as an empty array unless nullFails. Text
  // left after the closing bracket makes the whole scan fail.
  if (platform::Trim(text).empty()) return Fail("empty output");
  Scanner sc(text);
  sc.Ws();
  if (sc.Peek() != '[') {
    if (!nullFails && sc.Word("null") && (sc.Ws(), sc.AtEnd())) return {};
    return Fail("invalid JSON or not a JSON array");
  }
  bool ok = sc.Elements([&] { return one(sc); });
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  return {};
}

// A number, or a number written as text (as FloatFromAny); absent otherwise.
bool scanAnyFloat(Scanner& sc, std::optional<double>& out) {
  // Null, booleans, arrays and objects are skipped and leave out empty; false comes back only when
  // the JSON itself is malformed.
  out.reset();
  if (sc.Peek() == '"') {
    std::string text;
    if (!sc.Str(text)) return false;
    out = json::FloatFromAny(nlohmann::json(text));
    return true;
  }
  if (sc.Peek() == '-' || (sc.Peek() >= '0' && sc.Peek() <= '9')) {
    double d = 0;
    if (!sc.Num(d)) return false;
    out = d;
    return true;
  }
  return sc.SkipValue();
}

// An integer, a float cut toward zero, or a whole number written as text (as IntFromAny).
bool scanAnyInt(Scanner& sc, std::int64_t& out) {
  // Text that does not read as a whole number gives 0, not a failure; numbers go to Scanner::Int.
  out = 0;
  if (sc.Peek() == '"') {
    std::string text;
    if (!sc.Str(text)) return false;
    out = json::IntFromAny(nlohmann::json(text)).value_or(0);
    return true;
  }
  return sc.Int(out);
}

}  // namespace

std::optional<std::string> ReasonText(std::string_view stderrText) {
  if (stderrText.empty()) return std::nullopt;
  // A parsed error with a code wins over any ERROR: line, and the message is added only when it
  // says more than the code.
  if (auto e = ParseAzureError(stderrText); e && !e->Code.empty()) {
    // The code alone does not say what to change (which quota, which size).
    if (e->Message.empty() || e->Message == e->Code) return e->Code;
    return e->Code + ": " + e->Message;
  }
  for (std::string_view line : lines(stderrText)) {
    // Lines must start with "ERROR:" exactly, untrimmed. Ones containing lowercase "traceback" are
    // passed over, and the first remaining one decides the result.
    if (!line.starts_with("ERROR:") || contains(line, "traceback")) continue;
    // A refused deployment is printed as the API's own error object.
    std::string_view rest = platform::Trim(line.substr(6));
    if (rest.starts_with('{')) {
      if (auto j = json::ParseObject(rest)) {
        const auto& err = json::Field(*j, "error");
        if (err.is_object()) {
          std::string code = json::Str(err, "code"), message = json::Str(err, "message");
          if (!code.empty()) return message.empty() ? code : code + ": " + message;
        }
      }
    }
    // When no error object with a code can be read, the whole line is returned, "ERROR:" prefix
    // included.
    return std::string(line);
  }
  return std::nullopt;
}

// Hands ReasonText to the shared cloud::FailureReason as its reader for az error text.
std::optional<std::string> FailureReason(std::string_view stderrText) {
  return cloud::FailureReason(stderrText, ReasonText);
}

// The object is read from the first '{', so text printed before it is ignored. IsDefault is true
// only for a JSON boolean true; a string "true" gives false.
[[nodiscard]] Result<AzureSubscription> ParseSubscription(std::string_view text) {
  auto j = json::ParseObject(FromJSONStart(text, '{'));
  if (!j) return Fail(j.error());
  AzureSubscription s;
  s.ID = json::Str(*j, "id");
  s.Name = json::Str(*j, "name");
  const auto& def = json::Field(*j, "isDefault");
  s.IsDefault = def.is_boolean() && def.get<bool>();
  s.State = json::Str(*j, "state");
  s.TenantID = json::Str(*j, "tenantId");
  return s;
}

// Null fails here, unlike scanArray's default. Non-object elements are skipped while they are
// read, but the first one's kind is remembered and the whole list then fails with it. A VM whose
// members fail to read is still pushed, but scanArray then fails, so no partial list is returned.
[[nodiscard]] Result<std::vector<VM>> ParseVMList(std::string_view text) {
  std::vector<VM> out;
  // The tool prints "[]" for no VM: null, or anything but an object where a VM belongs, is
  // no VM list, and reading past it would report the subscription empty.
  const char* notObject = nullptr;
  auto readVM = [&](Scanner& sc) {
    if (sc.Peek() != '{') {
      if (!notObject) notObject = json::KindAt(sc.Peek());
      return sc.SkipValue();
    }
    VM vm;
    auto imageRef = [&](std::string_view key) {
      if (key == "offer") return sc.Str(vm.imageOffer);
      if (key == "sku") return sc.Str(vm.imageSku);
      return sc.SkipValue();
    };
    auto osDisk = [&](std::string_view key) { return key == "osType" ? sc.Str(vm.osType) : sc.SkipValue(); };
    auto storage = [&](std::string_view key) {
      if (key == "imageReference") return sc.Object([&] { vm.imageOffer.clear(), vm.imageSku.clear(); }, imageRef);
      if (key == "osDisk") return sc.Object([&] { vm.osType.clear(); }, osDisk);
      return sc.SkipValue();
    };
    auto hardware = [&](std::string_view key) {
      if (key != "vmSize") return sc.SkipValue();
      // hasVMSize records that vmSize was a JSON string, even an empty one. ShapeAndCost uses it
      // to assume 2 vCPUs when no offer is found.
      vm.hasVMSize = sc.Peek() == '"';
      return sc.Str(vm.vmSize);
    };
    bool read = sc.Members([&](std::string_view key) {
      if (key == "name") return sc.Str(vm.name);
      if (key == "id") return sc.Str(vm.id);
      if (key == "location") return sc.Str(vm.location);
      if (key == "resourceGroup") return sc.Str(vm.resourceGroup);
      if (key == "publicIps") return sc.Str(vm.publicIps);
      if (key == "powerState") return sc.Str(vm.powerState);
      if (key == "provisioningState") return sc.Str(vm.provisioningState);
      if (key == "storageProfile")
        return sc.Object([&] { vm.imageOffer.clear(), vm.imageSku.clear(), vm.osType.clear(); }, storage);
      if (key == "hardwareProfile") return sc.Object([&] { vm.vmSize.clear(), vm.hasVMSize = false; }, hardware);
      return sc.SkipValue();
    });
    out.push_back(std::move(vm));
    return read;
  };
  auto ok = scanArray(FromJSONStart(text, '['), readVM, /*nullFails=*/true);
  if (!ok) return Fail(ok.error());
  if (notObject) return Fail(std::string("expected a list of objects, found ") + notObject);
  return out;
}

// A "Deleting" provisioning state, in any case, wins over the power state. Power states are
// matched exactly, and anything unmatched becomes unknown and off. offerOf is called only when it
// is set and the size is non-empty.
models::Box VMToBox(
    const VM& vm, const std::function<std::optional<models::Offer>(const std::string&, const std::string&)>& offerOf) {
  models::Box b;
  b.ID = vm.id;
  b.Name = vm.name;
  b.ResourceGroup = vm.resourceGroup;
  b.Cloud = models::kCloudAzure;
  b.Region.ID = vm.location;
  b.Region.Name = vm.location;
  b.Region.Cloud = models::kCloudAzure;
  if (platform::EqualFold(vm.provisioningState, "Deleting")) {
    b.State = models::kStateDeleting;  // whatever its power state still says
    b.PowerState = models::kPowerOff;
  } else if (vm.powerState == "VM running") {
    b.State = models::kStateRunning;
    b.PowerState = models::kPowerOn;
  } else if (vm.powerState == "VM stopped" || vm.powerState == "VM deallocated") {
    b.State = models::kStateStopped;
    b.PowerState = models::kPowerOff;
  } else {
    b.State = models::kStateUnknown;
    b.PowerState = models::kPowerOff;
  }
  b.PublicIP = std::string(platform::Trim(vm.publicIps));
  b.SSHUser = kAzureAdminUser;
  // With both offer and SKU the name joins them with a space, for example
  // "0001-com-ubuntu-server-jammy 22_04-lts". With one of them it is that one, and with neither it
  // is the OS type.
  if (!vm.imageOffer.empty() && !vm.imageSku.empty()) {
    b.OSName = vm.imageOffer + " " + vm.imageSku;
  } else if (!vm.imageOffer.empty() || !vm.imageSku.empty()) {
    b.OSName = vm.imageOffer + vm.imageSku;
  } else {
    b.OSName = vm.osType;
  }
  // An absent OS type is taken as linux; otherwise InferOSFamily decides from it.
  b.OSFamily = vm.osType.empty() ? "linux" : models::InferOSFamily(vm.osType);
  b.VMSize = vm.vmSize;
  ShapeAndCost(b, vm.hasVMSize,
               !vm.vmSize.empty() && offerOf ? offerOf(vm.vmSize, vm.location) : std::optional<models::Offer>());
  return b;
}

// Starts from 2 vCPUs when the VM names a size and 0 otherwise; an offer with at least one vCPU
// replaces that, and its hourly price above 0 gives the monthly cost. Without a price and with at
// least one vCPU, the cost is estimated and flagged. With neither a size nor an offer, vCPU and
// cost stay 0 and the flag false.
void ShapeAndCost(models::Box& b, bool namesSize, const std::optional<models::Offer>& offer) {
  std::int64_t vcpu = namesSize ? 2 : 0;
  double ram = 0, cost = 0;
  if (offer) {
    if (offer->VCPU >= 1) vcpu = offer->VCPU;
    if (offer->PricePerHour > 0) cost = offer->PricePerHour * kHoursPerMonth;
    ram = offer->RAMGb;
  }
  b.CostEstimated = false;
  if (cost == 0 && vcpu >= 1) {
    cost = estimateAzurePrice(b.VMSize, vcpu, ram);
    b.CostEstimated = true;
  }
  b.VCPU = vcpu;
  b.RAMGb = ram;
  b.CostPerMonth = cost;
}

// Reads the text as is, without skipping to the first '['. Elements that are not strings are
// dropped without an error.
[[nodiscard]] Result<std::vector<std::string>> ParseNameList(std::string_view text) {
  auto arr = json::ParseArray(text);
  if (!arr) return Fail(arr.error());
  std::vector<std::string> out;
  out.reserve(arr->size());
  for (const auto& e : *arr) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// The prefixes are case-sensitive. When none matches, the full list is kept, so an unfamiliar
// naming never empties it. Either way only the first 100 names in input order survive.
std::vector<std::string> KeepUsualSizes(const std::vector<std::string>& names) {
  static const char* const kPrefixes[] = {"Standard_B", "Standard_D", "Standard_E", "Standard_F", "Standard_NC"};
  std::vector<std::string> kept;
  for (const auto& n : names) {
    if (std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](const char* p) { return n.starts_with(p); }))
      kept.push_back(n);
  }
  if (kept.empty()) kept = names;
  if (kept.size() > 100) kept.resize(100);
  return kept;
}

// The lowercased name becomes the location's id; entries without a string name are skipped.
[[nodiscard]] Result<std::vector<Location>> ParseLocations(std::string_view text) {
  auto arr = json::ParseArray(FromJSONStart(text, '['));
  if (!arr) return Fail(arr.error());
  std::vector<Location> out;
  for (const auto& e : *arr) {
    const auto& name = json::Field(e, "name");
    if (!name.is_string()) continue;
    out.push_back({platform::Lower(name.get_ref<const std::string&>()), json::Str(e, "displayName")});
  }
  return out;
}

// "memoryInMb" is preferred over "memoryInMB", and neither gives 0. Non-object elements are
// skipped, and core counts written as text are accepted.
[[nodiscard]] Result<std::vector<Size>> ParseSizes(std::string_view text) {
  std::vector<Size> out;
  auto ok = scanArray(FromJSONStart(text, '['), [&](Scanner& sc) {
    if (sc.Peek() != '{') return sc.SkipValue();
    Size s;
    std::optional<double> mb, mB;
    bool read = sc.Members([&](std::string_view key) {
      if (key == "name") return sc.Str(s.name);
      if (key == "numberOfCores") return scanAnyInt(sc, s.cores);
      if (key == "memoryInMb") return scanAnyFloat(sc, mb);
      if (key == "memoryInMB") return scanAnyFloat(sc, mB);
      return sc.SkipValue();
    });
    s.memoryMB = mb ? *mb : mB.value_or(0);
    // A size without a name cannot be rented: it makes no offer.
    if (!platform::Trim(s.name).empty()) out.push_back(std::move(s));
    return read;
  });
  if (!ok) return Fail(ok.error());
  return out;
}

// RAM is memory in MB divided by 1024, for example 8192 gives 8. Names starting "Standard_B" are
// shared-core and all others dedicated. A name missing from prices, matched exactly, keeps the
// price fields the Offer default-constructs with.
std::vector<models::Offer> SizesToOffers(const std::vector<Size>& sizes, const models::Region& region,
                                         const std::map<std::string, AzurePrice>& prices) {
  std::vector<models::Offer> out;
  out.reserve(sizes.size());
  for (const auto& s : sizes) {
    models::Offer o;
    o.Cloud = models::kCloudAzure;
    o.Region = region;
    o.ProviderSKU = s.name;
    o.VCPU = s.cores;
    o.GPU = 0;
    o.Arch = isAzureARMSize(s.name) ? models::kArchARM : models::kArchX86;
    o.Perf = s.name.starts_with("Standard_B") ? models::kPerfShared : models::kPerfDedicated;
    o.RAMGb = s.memoryMB / 1024.0;
    o.DiskType = models::kDiskSSD;
    o.DiskGb = 0;
    if (auto it = prices.find(s.name); it != prices.end()) {
      o.PricePerHour = it->second.OnDemand;
      o.SpotPricePerHour = it->second.Spot;
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The answer must be an object with an "Items" array; other members are skipped, and a missing or
// non-array Items is an error. An item counts only with a non-empty armSkuName, a unit containing
// "Hour" and a readable price; it feeds the spot or on-demand slot of its SKU.
[[nodiscard]] Result<std::map<std::string, AzurePrice>> ParsePrices(std::string_view body) {
  struct Kept {
    std::optional<double> onDemand, spot;
  };
  std::map<std::string, Kept> kept;
  auto keep = [](std::optional<double>& slot, double price) {
    // A slot takes a price when empty, when the price is lower, or when the slot holds 0. So 0.1
    // then 0.05 keeps 0.05, and 0 then 0.2 keeps 0.2.
    if (!slot || *slot > price || *slot == 0) slot = price;
  };
  auto item = [&](Scanner& sc) {
    if (sc.Peek() != '{') return sc.SkipValue();
    std::string sku, unit, product, skuName, meter;
    std::optional<double> price;
    bool read = sc.Members([&](std::string_view key) {
      if (key == "armSkuName") return sc.Str(sku);
      if (key == "retailPrice") return scanAnyFloat(sc, price);
      if (key == "unitOfMeasure") return sc.Str(unit);
      if (key == "productName") return sc.Str(product);
      if (key == "skuName") return sc.Str(skuName);
      if (key == "meterName") return sc.Str(meter);
      return sc.SkipValue();
    });
    if (!read) return false;
    if (sku.empty() || !contains(unit, "Hour") || !price) return true;
    Kept& k = kept[sku];
    keep(isSpotLikeAzurePrice(product, skuName, meter) ? k.spot : k.onDemand, *price);
    return true;
  };
  if (platform::Trim(body).empty()) return Fail("empty output");
  Scanner sc(body);
  sc.Ws();
  if (sc.Peek() != '{') return Fail("invalid JSON or not a JSON object");
  bool items = false;
  bool ok = sc.Members([&](std::string_view key) {
    if (key != "Items" || sc.Peek() != '[') return sc.SkipValue();
    items = true;
    sc.Eat('[');
    sc.Ws();
    if (sc.Eat(']')) return true;
    for (;;) {
      sc.Ws();
      if (!item(sc)) return false;
      sc.Ws();
      if (sc.Eat(']')) return true;
      if (!sc.Eat(',')) return false;
    }
  });
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  if (!items) return Fail("no Items list in the answer");
  std::map<std::string, AzurePrice> out;
  // A kind never seen for a SKU is stored as 0.
  for (const auto& [sku, k] : kept) out[sku] = {k.onDemand.value_or(0), k.spot.value_or(0)};
  return out;
}

namespace {
// An integer as the record readers take it: a whole number (also written as a float).
bool scanWhole(Scanner& sc, std::int64_t& out) {
  out = 0;
  if (!(sc.Peek() == '-' || (sc.Peek() >= '0' && sc.Peek() <= '9'))) return sc.SkipValue();
  Scanner::Number n;
  if (!sc.ReadNumber(&n)) return false;
  if (n.kind == Scanner::Number::kInt) {
    out = n.i;
  } else if (n.kind == Scanner::Number::kUnsigned) {
    if (n.u <= static_cast<std::uint64_t>(INT64_MAX)) out = static_cast<std::int64_t>(n.u);
  } else if (n.d == std::trunc(n.d) && std::fabs(n.d) < 9.0e18) {
    out = static_cast<std::int64_t>(n.d);
  }
  return true;
}
}  // namespace

// Blank text or null gives nothing rather than an empty list, and so does any non-object element
// or malformed member. sharedOffers then falls through to a live fetch.
std::optional<std::vector<models::Offer>> ScanOfferList(std::string_view text) {
  std::vector<models::Offer> out;
  if (platform::Trim(text).empty() || platform::Trim(text) == "null") return std::nullopt;
  auto ok = scanArray(text, [&](Scanner& sc) {
    if (sc.Peek() != '{') return false;
    models::Offer o;
    auto region = [&](std::string_view key) {
      if (key == "ID") return sc.Str(o.Region.ID);
      if (key == "Cloud") return sc.Str(o.Region.Cloud);
      if (key == "Name") return sc.Str(o.Region.Name);
      if (key == "GeoCity") return sc.Str(o.Region.GeoCity);
      if (key == "Latitude") return sc.Num(o.Region.Latitude);
      if (key == "Longitude") return sc.Num(o.Region.Longitude);
      return sc.SkipValue();
    };
    bool read = sc.Members([&](std::string_view key) {
      if (key == "Cloud") return sc.Str(o.Cloud);
      if (key == "Region") return sc.Object([&] { o.Region = {}; }, region);
      if (key == "ProviderSKU") return sc.Str(o.ProviderSKU);
      if (key == "VCPU") return scanWhole(sc, o.VCPU);
      if (key == "GPU") return scanWhole(sc, o.GPU);
      if (key == "Arch") return sc.Str(o.Arch);
      if (key == "Perf") return sc.Str(o.Perf);
      if (key == "RAMGb") return sc.Num(o.RAMGb);
      if (key == "DiskType") return sc.Str(o.DiskType);
      if (key == "DiskGb") return sc.Num(o.DiskGb);
      if (key == "PricePerHour") return sc.Num(o.PricePerHour);
      if (key == "SpotPricePerHour") return sc.Num(o.SpotPricePerHour);
      return sc.SkipValue();
    });
    out.push_back(std::move(o));
    return read;
  });
  if (!ok) return std::nullopt;
  return out;
}

// SKUs are trimmed and lowercased before matching, so wanted must hold lowercase names. Elements
// that are not objects are skipped, and VCPU must be a JSON integer here.
std::optional<std::map<std::string, SizeFacts>> ScanCachedOffers(std::string_view text,
                                                                 const std::set<std::string>& wanted) {
  std::map<std::string, SizeFacts> out;
  auto ok = scanArray(text, [&](Scanner& sc) {
    if (sc.Peek() != '{') return sc.SkipValue();
    std::string sku;
    SizeFacts f;
    bool read = sc.Members([&](std::string_view key) {
      if (key == "ProviderSKU") return sc.Str(sku);
      if (key == "VCPU") return sc.Int(f.vcpu);
      if (key == "RAMGb") return sc.Num(f.ramGb);
      if (key == "PricePerHour") return sc.Num(f.pricePerHour);
      return sc.SkipValue();
    });
    if (read && !sku.empty()) {
      std::string lower = platform::Lower(platform::Trim(sku));
      if (wanted.count(lower)) out.emplace(std::move(lower), f);  // the first of a name counts
    }
    return read;
  });
  if (!ok) return std::nullopt;
  return out;
}

// Each SKU may hold the object form PricesJSON writes or a bare number, read as on-demand with
// spot 0. Any other kind rejects the whole map, so pricesOf fetches again.
std::optional<std::map<std::string, AzurePrice>> ParseCachedPrices(std::string_view text) {
  auto j = json::ParseObject(text);
  if (!j) return std::nullopt;
  std::map<std::string, AzurePrice> out;
  for (const auto& [sku, v] : j->items()) {
    if (v.is_object()) {
      out[sku] = {json::Num(v, "on_demand"), json::Num(v, "spot")};
    } else if (v.is_number()) {
      out[sku] = {json::FloatFromAny(v).value_or(0), 0};
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string PricesJSON(const std::map<std::string, AzurePrice>& prices) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [sku, p] : prices) j[sku] = {{"on_demand", p.OnDemand}, {"spot", p.Spot}};
  return j.dump();
}

namespace {
struct Alias {
  const char* name;
  const char* generation;
};
constexpr Alias kAliases[] = {
    {"CentOS85Gen2", "V2"},
    {"RHELRaw8LVMGen2", "V2"},
    {"OpenSuseLeap154Gen2", "V2"},
    {"Ubuntu2204", "V2"},
    {"Ubuntu2404", "V2"},
    {"Win2022Datacenter", "V2"},
    {"Win2022AzureEditionCore", "V2"},
    {"Win2019Datacenter", "V1"},
    {"Win2016Datacenter", "V1"},
    {"Debian11", "V2"},
    {"Debian12", "V2"},
    {"SuseSles15SP5", "V2"},
};
}  // namespace

// Exact, case-sensitive match against the alias table.
std::optional<std::string> AliasGeneration(std::string_view alias) {
  for (const auto& a : kAliases) {
    if (alias == a.name) return std::string(a.generation);
  }
  return std::nullopt;
}

// Debian12 has a generation in the table but is not reported as known, so ValidateImage logs it as
// unknown while still allowing it.
bool IsKnownAlias(std::string_view alias) { return alias != "Debian12" && AliasGeneration(alias).has_value(); }

// Three or more colons, for example "Canonical:ubuntu-24_04-lts:server:latest" with exactly three.
bool IsURN(std::string_view image) { return std::count(image.begin(), image.end(), ':') >= 3; }

// A port whose port+1000 falls in 100 to 4096 takes that priority, and 1000 is held for the SSH
// rule. Every other port takes the highest free priority counting down from 4096, and 0 is left
// when none remains. For example, ports 22, 8080, 8080 get 1022, 4096, 4096.
std::vector<int> PortPriorities(const std::vector<int>& ports) {
  constexpr int kLowest = 100, kHighest = 4096;
  std::set<int> used = {1000};  // the SSH rule vm create makes
  std::vector<int> out(ports.size(), 0);
  auto fits = [&](int p) { return p >= kLowest - 1000 && p <= kHighest - 1000; };
  for (size_t i = 0; i < ports.size(); ++i) {
    if (fits(ports[i])) {
      out[i] = ports[i] + 1000;
      used.insert(out[i]);
    }
  }
  int next = kHighest;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (fits(ports[i])) continue;
    // The same port asked twice keeps its one rule.
    for (size_t k = 0; k < i; ++k) {
      // A repeated port copies the earlier port's priority instead of taking a new one.
      if (ports[k] == ports[i]) out[i] = out[k];
    }
    if (out[i]) continue;
    while (next >= kLowest && used.count(next)) --next;
    if (next < kLowest) continue;  // 0: no priority left
    out[i] = next;
    used.insert(next);
  }
  return out;
}

namespace {

// Tag names are case-insensitive at the provider, values are not.
bool tagsHoldMark(const nlohmann::json& tags) {
  // A tag matches only when its value is a string equal to kManagedByValue exactly.
  if (!tags.is_object()) return false;
  for (const auto& [key, value] : tags.items()) {
    if (platform::EqualFold(key, kManagedByKey) && value.is_string() && value.get<std::string>() == kManagedByValue)
      return true;
  }
  return false;
}

}  // namespace

// Gives an empty ID when no object can be read from the first '{' on.
std::string CreatedVMID(std::string_view text) {
  auto j = json::ParseObject(FromJSONStart(text, '{'));
  return j ? json::Str(*j, "id") : std::string();
}

bool GroupHasMark(std::string_view tagsJSON) {
  auto j = json::ParseObject(tagsJSON);
  return j && tagsHoldMark(*j);
}

// Group names are lowercased, so names differing only in case collapse into one entry and the last
// one wins; entries without a string name are skipped.
[[nodiscard]] Result<std::map<std::string, bool>> ParseGroupMarks(std::string_view text) {
  auto arr = json::ParseArray(FromJSONStart(text, '['));
  if (!arr) return Fail(arr.error());
  std::map<std::string, bool> out;
  for (const auto& e : *arr) {
    const auto& name = json::Field(e, "name");
    if (!name.is_string()) continue;
    out[platform::Lower(name.get_ref<const std::string&>())] = tagsHoldMark(json::Field(e, "tags"));
  }
  return out;
}

// A missing or non-string provisioning state is stored as an empty string.
[[nodiscard]] Result<std::map<std::string, std::string>> ParseGroupStates(std::string_view text) {
  auto arr = json::ParseArray(FromJSONStart(text, '['));
  if (!arr) return Fail(arr.error());
  std::map<std::string, std::string> out;
  for (const auto& e : *arr) {
    const auto& name = json::Field(e, "name");
    if (!name.is_string()) continue;
    const auto& state = json::Field(json::Field(e, "properties"), "provisioningState");
    out[platform::Lower(name.get_ref<const std::string&>())] = state.is_string() ? state.get<std::string>() : "";
  }
  return out;
}

// GetImages appends these to every listed location's images when az does not list them.
const std::vector<std::string>& BuiltInImageURNs() {
  static const std::vector<std::string> kURNs = {
      "Canonical:0001-com-ubuntu-server-jammy:22_04-lts:latest",
      "Canonical:ubuntu-24_04-lts:server:latest",
      "Canonical:0001-com-ubuntu-server-focal:20_04-lts:latest",
      "Debian:debian-11:11:latest",
      "Debian:debian-12:12:latest",
      "RedHat:RHEL:9-lvm:latest",
      "RedHat:RHEL:8-lvm:latest",
      "OpenLogic:CentOS:8_5:latest",
      "SUSE:sles-15-sp5:gen2:latest",
      "MicrosoftWindowsServer:WindowsServer:2022-Datacenter:latest",
      "MicrosoftWindowsServer:WindowsServer:2019-Datacenter:latest",
      "MicrosoftWindowsServer:WindowsServer:2016-Datacenter:latest",
      "MicrosoftWindowsDesktop:Windows-11:win11-22h2-pro:latest",
      "MicrosoftWindowsDesktop:Windows-10:win10-22h2-pro-g2:latest",
      "Kali-Linux:kali-linux:kali-2023-3:latest",
  };
  return kURNs;
}

// GetImages returns these when the location is refused or az fails to list images.
const std::vector<std::string>& FallbackImageAliases() {
  static const std::vector<std::string> kAliasesList = {"Ubuntu2204", "Ubuntu2404", "Debian11", "Win2019Datacenter",
                                                        "Win2022Datacenter"};
  return kAliasesList;
}

}  // namespace azure
}  // namespace tarnwig::cloud
