/*
 * Reads the Vultr command-line tool's JSON answers into plain records and shapes them for the rest
 * of the program. Paged lists use a single-pass scanner: ReadPage and ScanPage find the answer
 * object past any leading warning, ScanAt walks its members, hands each list object to a per-type
 * reader and then to a sink, and returns the paging cursor from meta.links.next. Single answers go
 * through ParseAnswer instead. The rest maps instances to boxes and plans to offers, reads and
 * rewrites the config file's api-key line, masks passwords and scripts for logs, and turns tool
 * failures into codes and user texts.
 */
#include "internal/cloud/vultr/vultr_parse.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/failure_reason.hpp"
#include "internal/cloud/json_scan.hpp"
#include "internal/cloud/json_start.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/cloud/log_cut.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud::vultr {
namespace {

using Json = nlohmann::json;
namespace jv = tarnwig::cloud::json;

// A discarded parse and a parse that is not an object both give the same "invalid JSON", so a text
// that is a list or a number is refused here.
[[nodiscard]] Result<Json> ParseObjectAt(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return Fail("invalid JSON");
  return j;
}

using json::Scanner;

// A number, or a whole decimal number written as text.
bool IntOrText(Scanner& sc, std::int64_t& out) {
  // A quoted id is read as text and converted; text that is not a whole number becomes 0 and still
  // counts as read, so the item is kept.
  if (sc.Peek() != '"') return sc.Int(out);
  std::string v;
  if (!sc.Str(v)) return false;
  out = jv::IntFromAny(Json(v)).value_or(0);
  return true;
}

// How a page's list is read. A catalogue may lack it (no entries) and skips what is no
// object; the box list must hold it, objects only: reading past anything else would
// report no box.
enum class ListRule { kLenient, kWhole };

// Where a page's items go as they are read. Item() gives the object to read the next one
// into, Keep() takes it once read, Restart() drops what this page handed on so far (the
// list came twice, or a reading after a warning failed and the next one begins).
template <class T>
struct ToList {
  std::vector<T>& items;
  T item;
  void Restart() { items.clear(); }
  // Resetting the item before each read means a member missing from one object cannot keep the
  // previous object's value.
  T& Item() { return item = T{}; }
  void Keep() { items.push_back(std::move(item)); }
};

// One answer object read in a single pass: the list under member (its objects through
// readItem into sink, the rest as rule says) and the paging cursor, which it returns. The
// object must end the text.
template <class T, ListRule rule, class ReadItem, class Sink>
[[nodiscard]] Result<std::string> ScanAt(std::string_view text, const char* member, ReadItem& readItem, Sink& sink) {
  Scanner sc(text);
  // ScanPage may try several candidate starts; items kept by an earlier failed attempt must be
  // dropped before this one begins.
  sink.Restart();
  std::string metaNext, capitalMetaNext;
  bool metaSeen = false, listSeen = false;
  const char* wrongType = nullptr;
  const char* notObject = nullptr;
  // Each entered object clears next, so a later meta member replaces an earlier one; only the
  // lower-case form records that it was seen.
  auto readMeta = [&](std::string& next, bool* seen) {
    if (seen && sc.Peek() == '{') *seen = true;
    return sc.Object([&] { next.clear(); },
                     [&](std::string_view k) {
                       if (k != "links") return sc.SkipValue();
                       return sc.Object(
                           [&] { next.clear(); },
                           [&](std::string_view k2) { return k2 == "next" ? sc.Str(next) : sc.SkipValue(); });
                     });
  };
  bool ok = sc.Members([&](std::string_view key) {
    if (key == "meta") return readMeta(metaNext, &metaSeen);
    if (key == "Meta") return readMeta(capitalMetaNext, nullptr);
    if (key != member) return sc.SkipValue();
    // A repeated list member starts the list over, and its type findings with it, so the last
    // occurrence is the one that counts.
    sink.Restart();
    listSeen = true;
    wrongType = notObject = nullptr;
    const char first = sc.Peek();
    if (first != '[') {
      // In lenient mode a null list means no entries; in kWhole mode any non-list, null included,
      // is remembered and fails after the scan.
      if (first != 'n' || rule == ListRule::kWhole) wrongType = json::KindAt(first);
      return sc.SkipValue();
    }
    return sc.Elements([&] {
      // Non-object elements are skipped, and only the first one's kind is kept for kWhole's error
      // message.
      if (sc.Peek() != '{') {
        if (!notObject) notObject = json::KindAt(sc.Peek());
        return sc.SkipValue();
      }
      // A reader that fails aborts the whole scan, which then reports invalid JSON.
      if (!readItem(sc, sink.Item())) return false;
      sink.Keep();
      return true;
    });
  });
  // The comma expression skips trailing whitespace before the end test, so text after the object
  // makes this start fail.
  if (!ok || (sc.Ws(), !sc.AtEnd())) return Fail("invalid JSON");
  if (wrongType) return Fail(std::string("expected a list in \"") + member + "\", got " + wrongType);
  if (rule == ListRule::kWhole) {
    if (!listSeen) return Fail(std::string("the answer has no \"") + member + "\" list");
    if (notObject) return Fail(std::string("expected a list of objects in \"") + member + "\", found " + notObject);
  }
  // The lower-case meta wins when it was an object; otherwise the cursor comes from "Meta", and it
  // is empty when neither gave one, which ends WalkPages.
  return metaSeen ? metaNext : capitalMetaNext;
}

// The answer's page into sink, and its cursor; text before the object (a config-file
// warning) is skipped as ParseAnswer does.
template <class T, ListRule rule, class ReadItem, class Sink>
[[nodiscard]] Result<std::string> ScanPage(std::string_view out, const char* member, ReadItem& readItem, Sink& sink) {
  std::string_view t = platform::Trim(out);
  if (t.empty()) return Fail("empty output");
  // A text that begins with '{' is tried only from its start, with no fallback to later braces.
  if (t.front() == '{') return ScanAt<T, rule>(t, member, readItem, sink);
  // Each '{' candidate is tried in order, and the first that scans whole wins; a brace inside the
  // warning text is just a failed candidate.
  for (std::string_view start : JSONStarts(t, '{')) {
    if (auto next = ScanAt<T, rule>(start, member, readItem, sink)) return next;
  }
  // The last failed attempt may have handed items on; this restart makes a failure leave nothing
  // behind in the sink.
  sink.Restart();
  return Fail("invalid JSON");
}

template <class T, ListRule rule = ListRule::kLenient, class ReadItem>
[[nodiscard]] Result<Page<T>> ReadPage(std::string_view out, const char* member, ReadItem readItem) {
  Page<T> page;
  // Room for the list in one go: an element takes a few hundred bytes of output at least.
  page.items.reserve(std::min<size_t>(out.size() / 256, 1u << 16));
  ToList<T> sink{page.items, {}};
  auto next = ScanPage<T, rule>(out, member, readItem, sink);
  if (!next) return Fail(next.error());
  page.next = std::move(*next);
  return page;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII case-insensitive search for a lower-case word. A long text (a page of a list, read
// for each log line) is walked by the byte under the window's end, which mostly moves the
// window by the whole word.
bool ContainsFold(std::string_view t, std::string_view word) {
  // An empty word is found everywhere.
  const size_t m = word.size();
  if (m == 0) return true;
  // Short texts use a plain scan: a cheap first-byte check, then the full folded compare. The word
  // must be lower case for the | 0x20 checks to match.
  if (t.size() < 256) {
    for (size_t p = 0; p + m <= t.size(); ++p) {
      if ((t[p] | 0x20) == word[0] && platform::EqualFold(t.substr(p, m), word)) return true;
    }
    return false;
  }
  // The table gives each byte's distance from its last place in the word (the final byte left out)
  // to the word's end. For "password" that is p 7, a 6, s 4, w 3, o 2, r 1, and every other byte
  // 8.
  std::array<size_t, 256> shift;
  shift.fill(m);
  for (size_t i = 0; i + 1 < m; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    shift[c] = m - 1 - i;
    // Upper-case letters get the same shift, so the skip works for any case.
    if (c >= 'a' && c <= 'z') shift[c - 'a' + 'A'] = m - 1 - i;
  }
  // The window moves by the shift of the byte under its last position. A byte that is not in the
  // word skips the whole word length.
  for (size_t p = 0; p + m <= t.size(); p += shift[static_cast<unsigned char>(t[p + m - 1])]) {
    if ((t[p + m - 1] | 0x20) == word[m - 1] && platform::EqualFold(t.substr(p, m), word)) return true;
  }
  return false;
}

// One listed instance, its members dispatched on their names' length first: an instance
// has some thirty.
constexpr auto kReadInstance = [](Scanner& sc, Instance& in) {
  // Matching on the key's length first leaves one or two string compares per member; unknown
  // members are skipped.
  return sc.Members([&](std::string_view key) {
    switch (key.size()) {
      case 2:
        if (key == "id") return sc.Str(in.id);
        if (key == "os") return sc.Str(in.os);
        break;
      case 3:
        if (key == "ram") return sc.Int(in.ramMB);
        break;
      case 4:
        if (key == "plan") return sc.Str(in.plan);
        if (key == "tags") return sc.Strings(in.tags);
        break;
      case 5:
        if (key == "label") return sc.Str(in.label);
        break;
      case 6:
        if (key == "status") return sc.Str(in.status);
        if (key == "region") return sc.Str(in.region);
        break;
      case 7:
        if (key == "main_ip") return sc.Str(in.mainIP);
        break;
      case 10:
        if (key == "vcpu_count") return sc.Int(in.vcpu);
        break;
      case 12:
        if (key == "power_status") return sc.Str(in.powerStatus);
        if (key == "date_created") return sc.Str(in.dateCreated);
        break;
    }
    return sc.SkipValue();
  });
};

}  // namespace

[[nodiscard]] Result<Json> ParseAnswer(std::string_view out) {
  std::string_view t = platform::Trim(out);
  if (t.empty()) return Fail("empty output");
  // A text that begins with '{' is parsed only whole, with no search for a later start.
  if (t.front() == '{') return ParseObjectAt(t);
  // The tool may print a config-file warning first, with or without a line end.
  for (std::string_view start : JSONStarts(t, '{')) {
    if (auto j = ParseObjectAt(start)) return j;
  }
  return Fail("invalid JSON");
}

[[nodiscard]] Result<Page<Instance>> ParseInstances(std::string_view out) {
  // kWhole makes a missing list, a non-list or a non-object element an error, so a bad answer
  // never reads as zero boxes.
  return ReadPage<Instance, ListRule::kWhole>(out, "instances", kReadInstance);
}

// Streaming form of ParseInstances: each instance goes to each as soon as it is read, and nothing
// is collected. restart fires at the start of each attempt, on a repeated list member and on final
// failure, so the caller must then drop what it has received.
[[nodiscard]] Result<std::string> ScanInstances(std::string_view out, const std::function<void(const Instance&)>& each,
                                                const std::function<void()>& restart) {
  // One object takes every instance in turn, emptied before each, so no member carries over.
  struct Each {
    const std::function<void(const Instance&)>& each;
    const std::function<void()>& restart;
    Instance in;
    void Restart() { restart(); }
    // One Instance object is reused for every element, reset before each read.
    Instance& Item() { return in = Instance{}; }
    void Keep() { each(in); }
  } sink{each, restart, {}};
  // ScanPage takes the reader by non-const reference, so the constexpr lambda is copied into a
  // local first.
  auto read = kReadInstance;
  return ScanPage<Instance, ListRule::kWhole>(out, "instances", read, sink);
}

[[nodiscard]] Result<Page<Plan>> ParsePlans(std::string_view out) {
  // Plans are read leniently: a missing list means no plans, and elements that are not objects are
  // skipped.
  return ReadPage<Plan>(out, "plans", [](Scanner& sc, Plan& p) {
    return sc.Members([&](std::string_view key) {
      if (key == "id") return sc.Str(p.id);
      if (key == "vcpu_count") return sc.Int(p.vcpu);
      if (key == "ram") return sc.Int(p.ramMB);
      if (key == "disk") return sc.Int(p.diskGB);
      if (key == "monthly_cost") return sc.Num(p.monthlyCost);
      if (key == "type") return sc.Str(p.type);
      // These locations are what PlansToOffers matches a region against.
      if (key == "locations") return sc.Strings(p.locations);
      return sc.SkipValue();
    });
  });
}

[[nodiscard]] Result<Page<OSImage>> ParseOSList(std::string_view out) {
  return ReadPage<OSImage>(out, "os", [](Scanner& sc, OSImage& o) {
    return sc.Members([&](std::string_view key) {
      // The image id may come as a number or as quoted text.
      if (key == "id") return IntOrText(sc, o.id);
      if (key == "name") return sc.Str(o.name);
      return sc.SkipValue();
    });
  });
}

[[nodiscard]] Result<Page<SSHKey>> ParseSSHKeys(std::string_view out) {
  return ReadPage<SSHKey>(out, "ssh_keys", [](Scanner& sc, SSHKey& k) {
    return sc.Members([&](std::string_view key) {
      if (key == "id") return sc.Str(k.id);
      if (key == "name") return sc.Str(k.name);
      if (key == "ssh_key") return sc.Str(k.publicKey);
      return sc.SkipValue();
    });
  });
}

[[nodiscard]] Result<Page<RegionRow>> ParseRegions(std::string_view out) {
  return ReadPage<RegionRow>(out, "regions", [](Scanner& sc, RegionRow& r) {
    return sc.Members([&](std::string_view key) {
      if (key == "id") return sc.Str(r.id);
      if (key == "city") return sc.Str(r.city);
      if (key == "country") return sc.Str(r.country);
      return sc.SkipValue();
    });
  });
}

// Reads a single answer, not a page; the id sits in the object under member.
[[nodiscard]] Result<std::string> ParseCreatedID(std::string_view out, const char* member) {
  auto answer = ParseAnswer(out);
  if (!answer) return Fail(answer.error());
  return jv::Str(jv::Field(*answer, member), "id");
}

// Only active plus running counts as powered on; an active instance with any other power status is
// stopped. Any status not listed here maps to unknown and off.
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
  // The region id also serves as the region's name; the other fields are left empty or zero.
  b.Region = models::Region{in.region, models::kCloudVultr, in.region, "", 0, 0};
  std::tie(b.State, b.PowerState) = BoxStates(in.status, in.powerStatus);
  // A date that does not parse leaves CreatedAt at its default.
  if (auto t = models::ParseRFC3339(in.dateCreated)) b.CreatedAt = *t;
  b.LastUpdatedAt = now;
  b.PublicIP = in.mainIP;
  for (const auto& t : in.tags) {
    // root is set only for instances carrying kVultrTag; other boxes keep the default user.
    if (t == kVultrTag) b.SSHUser = "root";
  }
  b.OSFamily = models::InferOSFamily(in.os);
  b.OSName = in.os;
  b.VCPU = in.vcpu;
  // For example, 2048 MB gives 2.0 GB.
  b.RAMGb = static_cast<double>(in.ramMB) / 1024.0;
  b.VMSize = in.plan;
  // The price comes from the plan list, keyed by plan id; an unlisted plan leaves the cost at its
  // default.
  if (auto it = prices.find(in.plan); it != prices.end()) b.CostPerMonth = it->second;
  return b;
}

std::string PerfOfType(std::string_view type) {
  // Optimized Cloud Compute ("voc") runs on dedicated CPUs, like vdc and vhp.
  for (const char* p : {"vdc", "vhp", "voc"}) {
    // Any type starting with one of these prefixes counts as dedicated; every other type, empty
    // included, counts as shared.
    if (type.starts_with(p)) return models::kPerfDedicated;
  }
  return models::kPerfShared;
}

std::vector<models::Offer> PlansToOffers(const std::vector<Plan>& plans, const std::string& region,
                                         const models::Region& record) {
  std::vector<models::Offer> offers;
  for (const auto& p : plans) {
    if (platform::Trim(p.id).empty()) continue;  // a plan without a name cannot be rented
    bool here = false;
    // Locations are compared without regard to case, so the region's spelling from the caller does
    // not matter.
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
    // The plan's monthly cost is spread over kHoursPerMonth to give an hourly price.
    o.PricePerHour = p.monthlyCost / kHoursPerMonth;
    offers.push_back(std::move(o));
  }
  return offers;
}

// The first non-comment line that starts with api-key: or api_key: after trimming gives the key;
// with no such line the result is empty.
std::string parseVultrAPIKey(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = platform::Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with("api-key:") && !line.starts_with("api_key:")) continue;
    // The value starts after the first colon, so a colon inside the key survives.
    std::string_view v = platform::Trim(line.substr(line.find(':') + 1));
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      // A quoted value ends at the matching quote, so `api-key: "abc" # x` gives abc. An unclosed
      // quote returns the value with its opening quote.
      size_t close = v.find(v.front(), 1);
      return close == std::string_view::npos ? std::string(v) : std::string(v.substr(1, close - 1));
    }
    for (size_t i = 1; i < v.size(); ++i) {
      // For an unquoted value, a '#' after a space or tab starts a comment: `abc # note` gives
      // abc, while `abc#def` stays whole.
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
    // Only the first key line is replaced, and it is tested untrimmed, so an indented line is not
    // matched. A trailing CR is ignored for the test, and the rewritten line is written without
    // it.
    if (!done && (bare.starts_with("api-key:") || bare.starts_with("api_key:"))) {
      out += "api-key: ";
      out += key;
      done = true;
    } else {
      out += line;
    }
    // Every kept line, the last one included, gets a line end.
    out += '\n';
  }
  // With no key line, the key goes first; an empty file becomes just "api-key: <key>\n".
  if (!done) out = "api-key: " + std::string(key) + "\n" + out;
  return out;
}

std::string MaskKey(std::string_view key) {
  // Keys of four characters or fewer are hidden whole; longer ones keep their last four, so
  // "abcdef12" becomes "****ef12".
  if (key.size() <= 4) return "****";
  return "****" + std::string(key.substr(key.size() - 4));
}

std::string MaskedForLog(std::string_view text) {
  // Masking is skipped when the word never appears, so most texts only pass through the cut.
  if (!ContainsFold(text, "password")) return CutForLog(text);
  return CutForLog(MaskPasswords(text));
}

std::optional<std::string> MaskedForLog(std::string_view text,
                                        const std::function<std::optional<std::string>(std::string_view)>& cut) {
  if (!ContainsFold(text, "password")) return cut(text);
  return cut(MaskPasswords(text));
}

std::optional<std::string> ToolReason(std::string_view toolText) {
  // A line beginning "Error: " is preferred; otherwise the last line is used, and either one is
  // masked before it is returned.
  auto r = FromLineStarting(toolText, {"Error: "});
  if (!r) r = LastLine(toolText);
  if (r) r = MaskPasswords(*r);
  return r;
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
    // Every quoted string is copied as it stands, key or value alike; only names containing
    // "password" in any case go on to the value check.
    std::string_view name = text.substr(i, end - i);
    out += name;
    i = end;
    if (!ContainsFold(name, "password")) continue;
    size_t j = i;
    while (j < text.size() && IsSpace(text[j])) ++j;
    // A matching string not followed by a colon was a value or prose, and copying continues after
    // it.
    if (j >= text.size() || text[j] != ':') continue;
    ++j;
    while (j < text.size() && IsSpace(text[j])) ++j;
    // The whitespace and colon between the name and its value are kept as written.
    out += text.substr(i, j - i);
    if (j < text.size() && text[j] == '"') {
      out += "\"****\"";
      i = stringEnd(j);
    } else {
      // A bare value (a number, true, null) runs up to , } ] or a line end and is replaced by a
      // quoted ****, so {"password": 1234} becomes {"password": "****"}. An empty value adds
      // nothing.
      size_t k = j;
      while (k < text.size() && text[k] != ',' && text[k] != '}' && text[k] != ']' && text[k] != '\n') ++k;
      if (k > j) out += "\"****\"";
      i = k;
    }
  }
  return out;
}

std::string ShownArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
    // The script itself is replaced by its size: ["--userdata","abc"] shows as "--userdata
    // <script, 3 bytes>". A flag left with no value is shown as is.
    if ((args[i] == "--userdata" || args[i] == "-u") && i + 1 < args.size()) {
      out += fmt::format(" <script, {} bytes>", args[++i].size());
    }
  }
  return out;
}

}  // namespace tarnwig::cloud::vultr

namespace tarnwig::cloud {
namespace {

// Substring test; memmem keeps a large message to one fast pass per word.
bool Has(const std::string& s, std::string_view w) {
  // The test is byte-exact and case-sensitive; ParseVultrError lower-cases the message first.
  return ::memmem(s.data(), s.size(), w.data(), w.size()) != nullptr;
}

// ASCII lower case without a locale look-up per byte (messages can be large).
std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The "error" member of a JSON object text; "" when it does not read.
std::string ErrorMember(std::string_view span) {
  auto j = nlohmann::json::parse(span.begin(), span.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return {};
  return tarnwig::cloud::json::Str(j, "error");
}

// A retried call ends as `gave up after 4 attempts, last error: "<body>"` with the body
// quoted Go-style; undo the quoting of \" and \\ so the body reads.
std::string Unquote(std::string_view span) {
  std::string out;
  out.reserve(span.size());
  for (size_t i = 0; i < span.size(); ++i) {
    if (span[i] == '\\' && i + 1 < span.size() && (span[i + 1] == '"' || span[i + 1] == '\\')) ++i;
    out += span[i];
  }
  return out;
}

std::string_view DropPrefixFold(std::string_view s, std::string_view prefix) {
  // When nothing matches, s comes back unchanged; callers detect a drop by comparing sizes.
  if (s.size() >= prefix.size() && platform::EqualFold(s.substr(0, prefix.size()), prefix)) {
    return s.substr(prefix.size());
  }
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  return s;
}

std::string Cleaned(std::string_view message) {
  std::string_view m = message;
  // "ERROR:   boom" loses its prefix and leading spaces. This step runs first, so "error: Error
  // creating instance:boom" then has its second prefix removed as well.
  if (std::string_view rest = DropPrefixFold(m, "error:"); rest.size() != m.size()) m = TrimLeft(rest);
  if (std::string_view rest = DropPrefixFold(m, "error creating instance"); rest.size() != m.size()) {
    std::string_view after = TrimLeft(rest);
    // An optional colon after the phrase is dropped too; without one the remainder is kept and
    // trimmed below, so "error creating instance boom" gives boom.
    m = after.starts_with(':') ? TrimLeft(after.substr(1)) : rest;
  }
  m = platform::Trim(m);
  if (m.size() <= 200) return std::string(m);
  // Past 200 bytes the text is cut at a character boundary at or before byte 200, and "..." is
  // appended.
  return std::string(platform::CutUTF8(m, 200)) + "...";
}

}  // namespace

VultrError ParseVultrError(std::string_view text) {
  VultrError e;
  e.Message = std::string(text);
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  // The span runs from the first '{' to the last '}', so braces in the text around it can make the
  // read fail and leave the whole text as the message.
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::string_view span = text.substr(open, close - open + 1);
    std::string member = ErrorMember(span);
    // The unquoted retry happens only when the plain read found nothing and the span holds an
    // escaped quote, which is the form of a retried call's quoted body.
    if (member.empty() && span.find("\\\"") != std::string_view::npos) member = ErrorMember(Unquote(span));
    // An empty member counts as absent, and the whole text stays the message.
    if (!member.empty()) e.Message = std::move(member);
  }
  const std::string m = LowerASCII(e.Message);
  // Words are searched as substrings, and one unavailable flag serves the plan, region and OS rows
  // alike.
  const bool unavailable = Has(m, "not available") || Has(m, "invalid");
  // The first matching row wins, so "limit increase" is quota_exceeded even next to "invalid", and
  // a plan row beats a region row on the same text.
  if (Has(m, "monthly fee limit") || Has(m, "limit increase")) {
    e.Code = "quota_exceeded";
  } else if (Has(m, "insufficient") && Has(m, "credit")) {
    e.Code = "insufficient_credit";
  } else if (Has(m, "plan") && unavailable) {
    e.Code = "invalid_plan";
  } else if (Has(m, "region") && unavailable) {
    e.Code = "invalid_region";
  } else if (Has(m, "os") && unavailable) {
    e.Code = "invalid_os";
  } else if (Has(m, "unauthorized") || Has(m, "authentication") || Has(m, "api key")) {
    e.Code = "auth_failed";
  } else if (Has(m, "rate limit") || Has(m, "too many")) {
    e.Code = "rate_limited";
  } else if (Has(m, "invalid resource format")) {
    e.Code = "invalid_resource";
  } else if (Has(m, "not found")) {
    e.Code = "not_found";
  }
  return e;
}

// Each known code has a fixed text; the console address appears only in the quota and credit
// texts. Only the unknown branch shows the tool's own words, cleaned and cut, and every branch
// gets the log tail.
std::string FormatVultrUserFriendlyError(std::string_view text, std::string_view consoleURL, std::string_view logDir) {
  const VultrError e = ParseVultrError(text);
  const std::string url(consoleURL);
  std::string out;
  if (e.Code == "not_found") {
    out =
        "⚠️ Resource not found\n\nThe requested resource doesn't exist.\n\nIt may have been deleted or never "
        "created.";
  } else if (e.Code == "invalid_os") {
    out =
        "⚠️ OS image not available\n\nThe selected operating system isn't available.\n\nTo fix: Choose a different "
        "OS image";
  } else if (e.Code == "auth_failed") {
    // No release of the tool has an "auth" command: the key comes from the environment or its file.
    out =
        "⚠️ Vultr authentication failed\n\nYour API key is invalid or expired.\n\n"
        "To fix: Set VULTR_API_KEY or update ~/.vultr-cli.yaml";
  } else if (e.Code == "invalid_plan") {
    out =
        "⚠️ Plan not available\n\nThe selected machine size isn't available in this region.\n\n"
        "To fix: Choose a different size or region";
  } else if (e.Code == "rate_limited") {
    out = "⚠️ Rate limited\n\nToo many API requests.\n\nTo fix: Wait a minute and try again";
  } else if (e.Code == "invalid_region") {
    out = "⚠️ Region not available\n\nThe selected region is not accessible.\n\nTo fix: Choose a different region";
  } else if (e.Code == "quota_exceeded") {
    out =
        "⚠️ Vultr account limit reached\n\nYour account has hit its monthly spending limit.\n\nTo fix: Log in to " +
        url + " → Account → Billing → Request limit increase";
  } else if (e.Code == "invalid_resource") {
    out = "⚠️ Invalid resource\n\nThe resource ID format is incorrect.\n\nThis may be an internal error.";
  } else if (e.Code == "insufficient_credit") {
    out = "⚠️ Vultr account needs credit\n\nYour account balance is too low.\n\nTo fix: Log in to " + url +
          " → Account → Billing → Add funds";
  } else {
    out = "⚠️ Vultr error\n\n" + Cleaned(e.Message);
  }
  out += "\n\nSee ";
  out += logDir;
  out += " for details";
  return out;
}

std::string FormatVultrUserFriendlyError(std::string_view text) {
  // Uses the account console address and the activity log's folder.
  return FormatVultrUserFriendlyError(text, kVultrConsoleURL, activitylog::GetLogDir());
}

}  // namespace tarnwig::cloud
