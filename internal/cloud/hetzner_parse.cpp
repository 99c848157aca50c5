#include "internal/cloud/hetzner_parse.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/cloud/provider.hpp"
#include "internal/cloud/sha256.hpp"
#include "internal/cloud/text.hpp"

namespace tarnwig::cloud::hetzner {
namespace {

using nlohmann::json;

const json& Field(const json& j, const char* key) {
  static const json kNull;
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}
std::string Str(const json& j, const char* key) {
  const json& v = Field(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}
std::int64_t Int(const json& j, const char* key) {
  const json& v = Field(j, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<std::int64_t>(d) : 0;
  }
  return 0;
}
double Num(const json& j, const char* key) {
  const json& v = Field(j, key);
  if (!v.is_number()) return 0;
  double d = v.get<double>();
  return std::isfinite(d) ? d : 0;
}
// "gross" prices are decimals written as text; a plain number is taken too.
std::optional<double> Gross(const json& price) {
  const json& g = Field(price, "gross");
  if (g.is_number()) {
    double d = g.get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  }
  if (!g.is_string()) return std::nullopt;
  const auto& s = g.get_ref<const std::string&>();
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

Result<json> ParseArray(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail(text.empty() ? "empty output" : "invalid JSON");
  if (j.is_null()) return json::array();
  if (!j.is_array()) return Fail(std::string("expected a JSON array, got ") + j.type_name());
  return j;
}

}  // namespace

Result<std::vector<Server>> ParseServers(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<Server> out;
  out.reserve(j->size());
  for (const json& e : *j) {
    if (!e.is_object()) continue;
    Server s;
    s.id = Int(e, "id");
    s.name = Str(e, "name");
    s.status = Str(e, "status");
    s.ipv4 = Str(Field(Field(e, "public_net"), "ipv4"), "ip");
    const json& type = Field(e, "server_type");
    s.typeName = Str(type, "name");
    s.cores = Int(type, "cores");
    s.memory = Num(type, "memory");
    const json& loc = Field(Field(e, "datacenter"), "location");
    s.location = Str(loc, "name");
    s.city = Str(loc, "city");
    s.image = Str(Field(e, "image"), "name");
    s.managedBy = Str(Field(e, "labels"), kManagedByKey);
    s.created = Str(e, "created");
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::map<std::string, hetznerTypePrices>> ParseTypePrices(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::map<std::string, hetznerTypePrices> out;
  for (const json& t : *j) {
    const json& prices = Field(t, "prices");
    if (!prices.is_array() || prices.empty()) continue;
    hetznerTypePrices p;
    for (const json& e : prices) {
      if (auto g = Gross(Field(e, "price_monthly"))) p.monthly.emplace_back(Str(e, "location"), *g);
    }
    if (!p.monthly.empty()) out[Str(t, "name")] = std::move(p);
  }
  return out;
}

Result<std::vector<SSHKey>> ParseSSHKeys(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<SSHKey> out;
  for (const json& e : *j) {
    if (e.is_object()) out.push_back({Str(e, "name"), Str(e, "public_key")});
  }
  return out;
}

Result<std::vector<hetznerImage>> ParseImages(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<hetznerImage> out;
  for (const json& e : *j) {
    if (e.is_object()) out.push_back({Int(e, "id"), Str(e, "name"), Str(e, "architecture")});
  }
  return out;
}

Result<std::vector<models::Region>> ParseLocations(std::string_view text) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  std::vector<models::Region> out;
  for (const json& e : *j) {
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

Result<std::vector<models::Offer>> ParseOffers(std::string_view text, const std::string& location,
                                               const models::Region& region) {
  auto j = ParseArray(text);
  if (!j) return Fail(j.error());
  const std::string want = Lower(location);
  std::vector<models::Offer> out;
  for (const json& t : *j) {
    const json& prices = Field(t, "prices");
    if (!prices.is_array()) continue;
    const json* entry = nullptr;
    for (const json& p : prices) {
      if (Lower(Str(p, "location")) == want) {
        entry = &p;
        break;
      }
    }
    if (!entry) continue;  // not sold there
    models::Offer o;
    o.Cloud = models::kCloudHetzner;
    o.Region = region;
    o.ProviderSKU = Str(t, "name");
    o.VCPU = Int(t, "cores");
    o.Arch = Lower(Str(t, "architecture")).find("arm") != std::string::npos ? models::kArchARM : models::kArchX86;
    o.Perf = Lower(Str(t, "cpu_type")) == "shared" ? models::kPerfShared : models::kPerfDedicated;
    o.RAMGb = Num(t, "memory");
    o.DiskType = models::kDiskSSD;
    o.DiskGb = static_cast<double>(Int(t, "disk"));
    o.PricePerHour = Gross(Field(*entry, "price_hourly")).value_or(0);
    out.push_back(std::move(o));
  }
  return out;
}

models::Box ServerToBox(const Server& s, const std::map<std::string, hetznerTypePrices>& prices,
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
  b.CreatedAt = ParseRFC3339(s.created).value_or(models::TimePoint{});
  b.LastUpdatedAt = now;
  b.PublicIP = s.ipv4;
  b.OSFamily = s.image.empty() ? "linux" : inferOSFamilyFromLabel(s.image);
  b.OSName = s.image;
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

std::optional<models::TimePoint> ParseRFC3339(std::string_view t) {
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > t.size()) return false;
    auto [p, ec] = std::from_chars(t.data() + pos, t.data() + pos + len, out);
    return ec == std::errc() && p == t.data() + pos + len;
  };
  int Y, M, D, h, m, s;
  if (t.size() < 20 || !num(0, 4, Y) || t[4] != '-' || !num(5, 2, M) || t[7] != '-' || !num(8, 2, D) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !num(11, 2, h) || t[13] != ':' || !num(14, 2, m) ||
      t[16] != ':' || !num(17, 2, s))
    return std::nullopt;
  size_t i = 19;
  std::chrono::nanoseconds frac{0};
  if (i < t.size() && t[i] == '.') {
    size_t start = ++i;
    long long scale = 100000000, ns = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ns += (t[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = std::chrono::nanoseconds(ns);
  }
  int offset = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !num(i + 4, 2, om)) return std::nullopt;
    offset = (t[i] == '-' ? -1 : 1) * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  if (!ymd.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) +
            std::chrono::seconds(s) - std::chrono::minutes(offset);
  return std::chrono::time_point_cast<models::TimePoint::duration>(tp + frac);
}

bool ValidServerName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

namespace {
std::pair<std::string_view, std::string_view> KeyParts(std::string_view key) {
  key = Trim(key);
  auto sp = key.find_first_of(" \t");
  if (sp == std::string_view::npos) return {};
  std::string_view type = key.substr(0, sp);
  std::string_view rest = Trim(key.substr(sp));
  auto end = rest.find_first_of(" \t");
  std::string_view body = rest.substr(0, end);
  if (type.empty() || body.empty()) return {};
  return {type, body};
}

std::string Base64Decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    int v = val(c);
    if (v < 0) return {};
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xff));
    }
  }
  return out;
}
}  // namespace

std::string NormalizePublicKey(std::string_view key) {
  auto [type, body] = KeyParts(key);
  if (type.empty()) return {};
  return std::string(type) + " " + std::string(body);
}

std::string PublicKeyFingerprintHex(std::string_view key) {
  auto [type, body] = KeyParts(key);
  std::string blob = Base64Decode(body);
  if (blob.empty()) return {};
  auto digest = Sha256(blob);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

}  // namespace tarnwig::cloud::hetzner
