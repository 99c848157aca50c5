/*
 * Turns hcloud's JSON output into the program's records. Server listings are read token by token:
 * ScanServers walks the top-level array and ReadServer fills one Server per object, handing each
 * to a callback so a caller can build boxes with no list of servers in between. Server types, SSH
 * keys, images and locations are parsed whole with nlohmann::json through ParseArray and read with
 * Field, Str, Int and Num. ServerToBox and ParseOffers map records onto the models. Small helpers
 * check server names, recognise ARM types, pick a reason out of tool text and find a created
 * server's ID.
 */
#include "internal/cloud/hetzner/hetzner_parse.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/json_scan.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud::hetzner {
namespace {

using Json = nlohmann::json;
using json::Field;
using json::Int;
using json::Num;
using json::ParseArray;
using json::Scanner;
using json::Str;

// "gross" prices are decimals written as text; a plain number is taken too.
std::optional<double> Gross(const Json& price) { return json::FloatFromAny(Field(price, "gross")); }

// The members of one listed server. A repeated key replaces what the earlier one gave.
bool ReadServer(Scanner& sc, Server& s) {
  // Unknown keys are skipped. Each nested sc.Object call is given a reset to run first and a
  // reader for each member. So a nested object that lacks a field leaves it empty instead of
  // keeping what an earlier key gave.
  return sc.Members([&](std::string_view key) {
    if (json::Is(key, "id")) return sc.Int(s.id);
    if (json::Is(key, "name")) return sc.Str(s.name);
    if (json::Is(key, "status")) return sc.Str(s.status);
    if (json::Is(key, "created")) return sc.Str(s.created);
    if (json::Is(key, "public_net")) {
      // Only public_net.ipv4.ip is read. Both levels clear ipv4, so a server without an IPv4 block
      // ends with an empty address.
      return sc.Object([&] { s.ipv4.clear(); },
                       [&](std::string_view k) {
                         if (!json::Is(k, "ipv4")) return sc.SkipValue();
                         return sc.Object(
                             [&] { s.ipv4.clear(); },
                             [&](std::string_view k2) { return json::Is(k2, "ip") ? sc.Str(s.ipv4) : sc.SkipValue(); });
                       });
    }
    if (json::Is(key, "server_type")) {
      return sc.Object(
          [&] {
            s.typeName.clear();
            s.cores = 0;
            s.memory = 0;
          },
          [&](std::string_view k) {
            if (json::Is(k, "name")) return sc.Str(s.typeName);
            if (json::Is(k, "cores")) return sc.Int(s.cores);
            if (json::Is(k, "memory")) return sc.Num(s.memory);
            return sc.SkipValue();
          });
    }
    // The same reset serves both the datacenter and its location, so either one repeated or
    // partial leaves no stale city or name.
    if (json::Is(key, "datacenter")) {
      auto resetLocation = [&] {
        s.location.clear();
        s.city.clear();
      };
      return sc.Object(resetLocation, [&](std::string_view k) {
        if (!json::Is(k, "location")) return sc.SkipValue();
        return sc.Object(resetLocation, [&](std::string_view k2) {
          if (json::Is(k2, "name")) return sc.Str(s.location);
          if (json::Is(k2, "city")) return sc.Str(s.city);
          return sc.SkipValue();
        });
      });
    }
    if (json::Is(key, "image")) {
      return sc.Object([&] { s.image.clear(); },
                       [&](std::string_view k) { return json::Is(k, "name") ? sc.Str(s.image) : sc.SkipValue(); });
    }
    // Only the kManagedByKey label is kept; ServerToBox compares it with kManagedByValue to tell
    // the program's own servers apart.
    if (json::Is(key, "labels")) {
      return sc.Object([&] { s.managedBy.clear(); },
                       [&](std::string_view k) { return k == kManagedByKey ? sc.Str(s.managedBy) : sc.SkipValue(); });
    }
    return sc.SkipValue();
  });
}

}  // namespace

// Empty text fails as "empty output", text of only whitespace as "invalid JSON". A non-array is
// accepted only as one complete value: "null" is success with no servers, while "{}" fails and
// names the kind it found.
[[nodiscard]] Status ScanServers(std::string_view text, const std::function<void(Server&)>& each) {
  Scanner sc(text);
  sc.Ws();
  if (sc.AtEnd()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  const char first = sc.Peek();
  if (first != '[') {
    if (!sc.SkipValue() || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
    if (first == 'n') return {};  // the tool's answer when there is no server
    return Fail(std::string("expected a JSON array, got ") + json::KindAt(first));
  }
  sc.Eat('[');
  sc.Ws();
  bool ok = true;
  // Anything but an object where a server belongs is no server list: reading past it
  // would report no box.
  const char* notObject = nullptr;
  if (!sc.Eat(']')) {
    for (;;) {
      sc.Ws();
      if (sc.Peek() == '{') {
        Server s;
        if (!(ok = ReadServer(sc, s))) break;
        // Counts are normalised before the callback, so each caller sees the same values.
        s.cores = models::QuantityOrZero(s.cores);
        s.memory = models::QuantityOrZero(s.memory);
        each(s);
      } else {
        // A non-object element is skipped so the rest can still be checked for syntax, but the
        // scan then fails. Servers before it, as in [{...}, 5], have already been passed to each.
        if (!notObject) notObject = json::KindAt(sc.Peek());
        if (!(ok = sc.SkipValue())) break;
      }
      sc.Ws();
      if (sc.Eat(']')) break;
      if (!(ok = sc.Eat(','))) break;
    }
  }
  // Broken syntax is reported before a non-object element.
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  if (notObject) return Fail(std::string("expected a list of objects, found ") + notObject);
  return {};
}

// The same scan as ScanServers, collecting every server into a vector.
[[nodiscard]] Result<std::vector<Server>> ParseServers(std::string_view text) {
  std::vector<Server> out;
  // A listed server is a kilobyte or more of JSON: room enough, so none is moved on growth.
  out.reserve(text.size() / 1024);
  if (auto read = ScanServers(text, [&](Server& s) { out.push_back(std::move(s)); }); !read) return Fail(read.error());
  return out;
}

// A type is kept only if at least one price entry has a gross monthly price that KnownQuantity
// accepts. Entries are keyed by type name, and a repeated name replaces the earlier one.
[[nodiscard]] Result<std::map<std::string, HetznerTypePrices>> ParseTypePrices(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::map<std::string, HetznerTypePrices> out;
  for (const Json& t : *j) {
    const Json& prices = Field(t, "prices");
    if (!prices.is_array() || prices.empty()) continue;
    HetznerTypePrices p;
    for (const Json& e : prices) {
      auto g = Gross(Field(e, "price_monthly"));
      if (g && models::KnownQuantity(*g)) p.monthly.emplace_back(Str(e, "location"), *g);
    }
    if (!p.monthly.empty()) out[Str(t, "name")] = std::move(p);
  }
  return out;
}

// Non-object entries are dropped; each key keeps its name and public key text for comparison with
// the local key.
[[nodiscard]] Result<std::vector<SSHKey>> ParseSSHKeys(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<SSHKey> out;
  for (const Json& e : *j) {
    if (e.is_object()) out.push_back({Str(e, "name"), Str(e, "public_key")});
  }
  return out;
}

[[nodiscard]] Result<std::vector<HetznerImage>> ParseImages(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<HetznerImage> out;
  for (const Json& e : *j) {
    if (e.is_object()) out.push_back({Int(e, "id"), Str(e, "name"), Str(e, "architecture")});
  }
  return out;
}

// Reads one image object, as `image describe` prints it, in the same shape as a list entry.
[[nodiscard]] Result<HetznerImage> ParseImage(std::string_view text) {
  auto j = json::ParseObject(text);
  if (!j) return Fail(j.error());
  return HetznerImage{Int(*j, "id"), Str(*j, "name"), Str(*j, "architecture")};
}

// The location's short name becomes the region ID, and its description the display name.
[[nodiscard]] Result<std::vector<models::Region>> ParseLocations(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<models::Region> out;
  for (const Json& e : *j) {
    if (!e.is_object()) continue;
    models::Region r;
    r.ID = Str(e, "name");
    r.Cloud = models::kCloudHetzner;
    r.Name = Str(e, "description");
    r.GeoCity = Str(e, "city");
    r.Latitude = Num(e, "latitude");
    r.Longitude = Num(e, "longitude");
    out.push_back(std::move(r));
  }
  return out;
}

// Makes one offer per named server type that has a price entry for the location, matched without
// regard to case; the first such entry is used.
[[nodiscard]] Result<std::vector<models::Offer>> ParseOffers(std::string_view text, const std::string& location,
                                                             const models::Region& region) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  const std::string want = platform::Lower(location);
  std::vector<models::Offer> out;
  for (const Json& t : *j) {
    // A server type without a name cannot be rented: it makes no offer.
    if (platform::Trim(Str(t, "name")).empty()) continue;
    const Json& prices = Field(t, "prices");
    if (!prices.is_array()) continue;
    const Json* entry = nullptr;
    for (const Json& p : prices) {
      if (platform::Lower(Str(p, "location")) == want) {
        entry = &p;
        break;
      }
    }
    if (!entry) continue;  // not sold there
    models::Offer o;
    o.Cloud = models::kCloudHetzner;
    o.Region = region;
    o.ProviderSKU = Str(t, "name");
    o.VCPU = models::QuantityOrZero(Int(t, "cores"));
    // hcloud 1.30 prints no "architecture": the type's family tells it then.
    const std::string arch = platform::Lower(Str(t, "architecture"));
    // A given architecture counts as ARM if it contains "arm", as "arm64" does; with none, the
    // type name decides, so "cax11" is ARM.
    const bool arm = arch.empty() ? IsARMType(o.ProviderSKU) : arch.find("arm") != std::string::npos;
    o.Arch = arm ? models::kArchARM : models::kArchX86;
    // Any CPU type other than "shared", including a missing one, counts as dedicated.
    o.Perf = platform::Lower(Str(t, "cpu_type")) == "shared" ? models::kPerfShared : models::kPerfDedicated;
    o.RAMGb = models::QuantityOrZero(Num(t, "memory"));
    o.DiskType = models::kDiskSSD;
    o.DiskGb = static_cast<double>(models::QuantityOrZero(Int(t, "disk")));
    // A missing or unreadable hourly gross price gives 0.
    o.PricePerHour = models::QuantityOrZero(Gross(Field(*entry, "price_hourly")).value_or(0));
    out.push_back(std::move(o));
  }
  return out;
}

// Only "running" counts as powered on; every other status is off, with a state mapped from it or
// unknown. The price map may be empty: ListBoxes fills costs in later.
models::Box ServerToBox(const Server& s, const std::map<std::string, HetznerTypePrices>& prices,
                        const std::function<std::string(const std::string&)>& sshUser, models::TimePoint now) {
  models::Box b;
  b.ID = std::to_string(s.id);
  b.Name = s.name;
  b.Cloud = models::kCloudHetzner;
  b.Region.ID = s.location;
  b.Region.Cloud = models::kCloudHetzner;
  b.Region.Name = s.city;
  if (s.status == "running") {
    b.State = models::kStateRunning;
    b.PowerState = models::kPowerOn;
  } else {
    b.PowerState = models::kPowerOff;
    b.State = s.status == "off"            ? models::kStateStopped
              : s.status == "deleting"     ? models::kStateDeleting
              : s.status == "initializing" ? models::kStateCreating
                                           : models::kStateUnknown;
  }
  // A creation time that does not parse becomes a default TimePoint.
  b.CreatedAt = models::ParseRFC3339(s.created).value_or(models::TimePoint{});
  b.LastUpdatedAt = now;
  b.PublicIP = s.ipv4;
  b.OSFamily = s.image.empty() ? "linux" : models::InferOSFamily(s.image);
  b.OSName = s.image;
  // Only servers carrying the program's label get an SSH user: the image's user from sshUser, or
  // "root" when there is none.
  if (s.managedBy == kManagedByValue) {
    std::string user = s.image.empty() || !sshUser ? std::string() : sshUser(s.image);
    b.SSHUser = user.empty() ? "root" : user;
  }
  b.VCPU = s.cores;
  b.RAMGb = s.memory;
  b.VMSize = s.typeName;
  if (auto it = prices.find(s.typeName); it != prices.end()) b.CostPerMonth = it->second.For(s.location);
  return b;
}

// Case-insensitive prefix check, so "CAX21" is ARM and "cpx21" is not.
bool IsARMType(std::string_view serverType) { return platform::Lower(serverType).starts_with("cax"); }

// Allows ASCII letters, digits, '-' and '.', 1 to 63 characters, not starting with '-' or '.'. For
// example "web-1.a" passes, while "-web" and "web_1" fail.
bool ValidServerName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Prefers the last line starting with "hcloud: "; otherwise the last line of the text.
std::optional<std::string> ToolReason(std::string_view toolText) {
  // Its warnings begin the same way, and come first.
  if (auto r = FromLastLineStarting(toolText, {"hcloud: "})) return r;
  return LastLine(toolText);
}

// Looks for a line "Server <digits> created" with 1 to 19 digits, so "Server 4711 created" gives
// "4711". No such line gives an empty string.
std::string CreatedServerID(std::string_view output) {
  constexpr std::string_view kHead = "Server ", kTail = " created";
  while (!output.empty()) {
    const size_t end = output.find('\n');
    std::string_view line = platform::Trim(output.substr(0, end));
    // The rest of the output is set before the check, so a skipped line still moves the loop on.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.starts_with(kHead) || !line.ends_with(kTail)) continue;
    std::string_view id = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
    if (!id.empty() && id.size() <= 19 && std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }))
      return std::string(id);
  }
  return {};
}

}  // namespace tarnwig::cloud::hetzner
