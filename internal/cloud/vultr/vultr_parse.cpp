#include "internal/cloud/vultr/vultr_parse.hpp"

#include <cctype>

#include "internal/cloud/json_values.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud::vultr {
namespace {

using Json = nlohmann::json;
namespace jv = tarnwig::cloud::json;

Result<Json> ParseObjectAt(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return Fail("invalid JSON");
  return j;
}

// The answer's list member: null or absent is an empty list, anything else but an array fails.
Result<const Json*> ListMember(const Json& answer, const char* member) {
  static const Json kEmpty = Json::array();
  const Json& v = jv::Field(answer, member);
  if (v.is_null()) return &kEmpty;
  if (!v.is_array()) return Fail(std::string("expected a list in \"") + member + "\", got " + v.type_name());
  return &v;
}

std::string NextCursor(const Json& answer) {
  const Json* meta = &jv::Field(answer, "meta");
  if (!meta->is_object()) meta = &jv::Field(answer, "Meta");
  return jv::Str(jv::Field(*meta, "links"), "next");
}

std::vector<std::string> Strings(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

template <class T, class Read>
Result<Page<T>> ReadPage(std::string_view out, const char* member, Read read) {
  auto answer = ParseAnswer(out);
  if (!answer) return Fail(answer.error());
  auto list = ListMember(*answer, member);
  if (!list) return Fail(list.error());
  Page<T> page;
  page.items.reserve((*list)->size());
  for (const auto& e : **list) {
    if (e.is_object()) page.items.push_back(read(e));
  }
  page.next = NextCursor(*answer);
  return page;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII case-insensitive search for a lower-case word.
bool ContainsFold(std::string_view t, std::string_view word) {
  for (size_t p = 0; p + word.size() <= t.size(); ++p) {
    if ((t[p] | 0x20) == word[0] && platform::EqualFold(t.substr(p, word.size()), word)) return true;
  }
  return false;
}

}  // namespace

Result<Json> ParseAnswer(std::string_view out) {
  std::string_view t = platform::Trim(out);
  if (t.empty()) return Fail("empty output");
  if (t.front() == '{') return ParseObjectAt(t);
  // The tool may print a config-file warning first, with or without a line end. The answer
  // starts at a "{" of the warning's line or at the start of a later line (an indented
  // inner object never does).
  size_t lineEnd = t.find('\n');
  int tries = 0;
  for (size_t p = t.find('{'); p != std::string_view::npos && tries < 16; p = t.find('{', p + 1)) {
    if (p > lineEnd && t[p - 1] != '\n') continue;
    ++tries;
    if (auto j = ParseObjectAt(t.substr(p))) return j;
  }
  return Fail("invalid JSON");
}

Result<Page<Instance>> ParseInstances(std::string_view out) {
  return ReadPage<Instance>(out, "instances", [](const Json& e) {
    Instance in;
    in.id = jv::Str(e, "id");
    in.label = jv::Str(e, "label");
    in.status = jv::Str(e, "status");
    in.powerStatus = jv::Str(e, "power_status");
    in.mainIP = jv::Str(e, "main_ip");
    in.vcpu = jv::Int(e, "vcpu_count");
    in.ramMB = jv::Int(e, "ram");
    in.plan = jv::Str(e, "plan");
    in.region = jv::Str(e, "region");
    in.os = jv::Str(e, "os");
    in.dateCreated = jv::Str(e, "date_created");
    in.tags = Strings(jv::Field(e, "tags"));
    return in;
  });
}

Result<Page<Plan>> ParsePlans(std::string_view out) {
  return ReadPage<Plan>(out, "plans", [](const Json& e) {
    Plan p;
    p.id = jv::Str(e, "id");
    p.vcpu = jv::Int(e, "vcpu_count");
    p.ramMB = jv::Int(e, "ram");
    p.diskGB = jv::Int(e, "disk");
    p.monthlyCost = jv::Num(e, "monthly_cost");
    p.type = jv::Str(e, "type");
    p.locations = Strings(jv::Field(e, "locations"));
    return p;
  });
}

Result<Page<OSImage>> ParseOSList(std::string_view out) {
  return ReadPage<OSImage>(out, "os", [](const Json& e) {
    return OSImage{jv::IntFromAny(jv::Field(e, "id")).value_or(0), jv::Str(e, "name")};
  });
}

Result<Page<SSHKey>> ParseSSHKeys(std::string_view out) {
  return ReadPage<SSHKey>(out, "ssh_keys", [](const Json& e) {
    return SSHKey{jv::Str(e, "id"), jv::Str(e, "name"), jv::Str(e, "ssh_key")};
  });
}

Result<Page<RegionRow>> ParseRegions(std::string_view out) {
  return ReadPage<RegionRow>(out, "regions", [](const Json& e) {
    return RegionRow{jv::Str(e, "id"), jv::Str(e, "city"), jv::Str(e, "country")};
  });
}

Result<std::string> ParseCreatedID(std::string_view out, const char* member) {
  auto answer = ParseAnswer(out);
  if (!answer) return Fail(answer.error());
  return jv::Str(jv::Field(*answer, member), "id");
}

std::pair<std::string, std::string> BoxStates(std::string_view status, std::string_view power) {
  if (status == "active") {
    if (power == "running") return {models::kStateRunning, models::kPowerOn};
    return {models::kStateStopped, models::kPowerOff};
  }
  if (status == "pending") return {models::kStateCreating, models::kPowerOff};
  if (status == "suspended") return {models::kStateStopped, models::kPowerOff};
  return {models::kStateUnknown, models::kPowerOff};
}

models::Box InstanceToBox(const Instance& in, const std::map<std::string, double>& prices, models::TimePoint now) {
  models::Box b;
  b.ID = in.id;
  b.Name = in.label;
  b.Cloud = models::kCloudVultr;
  b.Region = models::Region{in.region, models::kCloudVultr, in.region, "", 0, 0};
  std::tie(b.State, b.PowerState) = BoxStates(in.status, in.powerStatus);
  if (auto t = models::ParseRFC3339(in.dateCreated)) b.CreatedAt = *t;
  b.LastUpdatedAt = now;
  b.PublicIP = in.mainIP;
  for (const auto& t : in.tags) {
    if (t == kVultrTag) b.SSHUser = "root";
  }
  b.OSFamily = inferOSFamilyFromLabel(in.os);
  b.OSName = in.os;
  b.VCPU = in.vcpu;
  b.RAMGb = static_cast<double>(in.ramMB) / 1024.0;
  b.VMSize = in.plan;
  if (auto it = prices.find(in.plan); it != prices.end()) b.CostPerMonth = it->second;
  return b;
}

std::string PerfOfType(std::string_view type) {
  // Optimized Cloud Compute ("voc") runs on dedicated CPUs, like vdc and vhp.
  for (const char* p : {"vdc", "vhp", "voc"}) {
    if (type.starts_with(p)) return models::kPerfDedicated;
  }
  return models::kPerfShared;
}

std::vector<models::Offer> PlansToOffers(const std::vector<Plan>& plans, const std::string& region,
                                         const models::Region& record) {
  std::vector<models::Offer> offers;
  for (const auto& p : plans) {
    bool here = false;
    for (const auto& l : p.locations) here = here || platform::EqualFold(l, region);
    if (!here) continue;
    models::Offer o;
    o.Cloud = models::kCloudVultr;
    o.Region = record;
    o.ProviderSKU = p.id;
    o.VCPU = p.vcpu;
    o.RAMGb = static_cast<double>(p.ramMB) / 1024.0;
    o.DiskGb = static_cast<double>(p.diskGB);
    o.Arch = models::kArchX86;
    o.Perf = PerfOfType(p.type);
    o.DiskType = models::kDiskSSD;
    o.PricePerHour = p.monthlyCost / kHoursPerMonth;
    offers.push_back(std::move(o));
  }
  return offers;
}

std::string parseVultrAPIKey(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = platform::Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with("api-key:") && !line.starts_with("api_key:")) continue;
    std::string_view v = platform::Trim(line.substr(line.find(':') + 1));
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      size_t close = v.find(v.front(), 1);
      return close == std::string_view::npos ? std::string(v) : std::string(v.substr(1, close - 1));
    }
    for (size_t i = 1; i < v.size(); ++i) {
      if (v[i] == '#' && IsSpace(v[i - 1])) {
        v = platform::Trim(v.substr(0, i));
        break;
      }
    }
    return std::string(v);
  }
  return {};
}

std::string WithAPIKeyLine(std::string_view text, std::string_view key) {
  std::string out;
  bool done = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string_view bare = line;
    if (bare.ends_with('\r')) bare.remove_suffix(1);
    if (!done && (bare.starts_with("api-key:") || bare.starts_with("api_key:"))) {
      out += "api-key: ";
      out += key;
      done = true;
    } else {
      out += line;
    }
    out += '\n';
  }
  if (!done) out = "api-key: " + std::string(key) + "\n" + out;
  return out;
}

std::string MaskKey(std::string_view key) {
  if (key.size() <= 4) return "****";
  return "****" + std::string(key.substr(key.size() - 4));
}

std::string MaskPasswords(std::string_view text) {
  // Fast path: most answers name no password at all.
  if (!ContainsFold(text, "password")) return std::string(text);

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // Copies the JSON string starting at i (a quote) and returns the index after its closing quote.
  auto stringEnd = [&](size_t at) {
    size_t j = at + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    return std::min(j + 1, text.size());
  };
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    size_t end = stringEnd(i);
    std::string_view name = text.substr(i, end - i);
    out += name;
    i = end;
    if (!ContainsFold(name, "password")) continue;
    size_t j = i;
    while (j < text.size() && IsSpace(text[j])) ++j;
    if (j >= text.size() || text[j] != ':') continue;
    ++j;
    while (j < text.size() && IsSpace(text[j])) ++j;
    out += text.substr(i, j - i);
    if (j < text.size() && text[j] == '"') {
      out += "\"****\"";
      i = stringEnd(j);
    } else {
      size_t k = j;
      while (k < text.size() && text[k] != ',' && text[k] != '}' && text[k] != ']' && text[k] != '\n') ++k;
      if (k > j) out += "\"****\"";
      i = k;
    }
  }
  return out;
}

std::string_view CutUTF8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  // Back off over continuation bytes to the start of the character that does not fit.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace tarnwig::cloud::vultr
