// Pure readers of `vultr-cli ... --output json` answers and of its configuration file, and
// the text rules of the Vultr adapter (key masking, password masking, UTF-8 cuts).
// Every list answer is one JSON object holding the list under its member and a paging
// "meta" ("Meta" for ssh keys). Text before the object (the tool's config-file warning) is
// skipped; a member of the wrong type counts as absent; non-object elements are skipped
// (but for the instance list, below).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud::vultr {

struct Instance {
  std::string id;
  std::string label;
  std::string status;
  std::string powerStatus;
  std::string mainIP;
  std::int64_t vcpu = 0;
  std::int64_t ramMB = 0;
  std::string plan;
  std::string region;
  std::string os;
  std::string dateCreated;
  std::vector<std::string> tags;
};

struct Plan {
  std::string id;
  std::int64_t vcpu = 0;
  std::int64_t ramMB = 0;
  std::int64_t diskGB = 0;
  double monthlyCost = 0;
  std::string type;
  std::vector<std::string> locations;
};

struct OSImage {
  std::int64_t id = 0;
  std::string name;
};

struct SSHKey {
  std::string id;
  std::string name;
  std::string publicKey;
};

struct RegionRow {
  std::string id;
  std::string city;
  std::string country;
};

// One page of a list: its items and the cursor of the next page ("" on the last).
template <class T>
struct Page {
  std::vector<T> items;
  std::string next;
};

// The JSON object of a tool answer; text before it (a config-file warning) is skipped.
[[nodiscard]] Result<nlohmann::json> ParseAnswer(std::string_view out);

// `instance list`: the answer must hold "instances", a list of objects only.
[[nodiscard]] Result<Page<Instance>> ParseInstances(std::string_view out);
// The same page read instance by instance, with no list of them: each is handed to `each`
// as it is read (one object, read anew each time); `restart` means what this page handed on
// so far no longer counts. Gives the page's cursor.
[[nodiscard]] Result<std::string> ScanInstances(std::string_view out, const std::function<void(const Instance&)>& each,
                                                const std::function<void()>& restart);
[[nodiscard]] Result<Page<Plan>> ParsePlans(std::string_view out);
[[nodiscard]] Result<Page<OSImage>> ParseOSList(std::string_view out);
[[nodiscard]] Result<Page<SSHKey>> ParseSSHKeys(std::string_view out);
[[nodiscard]] Result<Page<RegionRow>> ParseRegions(std::string_view out);
// The "id" of the answer's member object ("instance", "ssh_key", "firewall_group"); "" when absent.
[[nodiscard]] Result<std::string> ParseCreatedID(std::string_view out, const char* member);

// Box of a listed instance; prices maps plan id to its monthly cost.
models::Box InstanceToBox(const Instance& in, const std::map<std::string, double>& prices, models::TimePoint now);
// "running"/"on", "stopped"/"off", "creating"/"off" or "unknown"/"off".
std::pair<std::string, std::string> BoxStates(std::string_view status, std::string_view powerStatus);
// The offers of region (lower case) among plans: a plan counts when it lists the region in any case.
std::vector<models::Offer> PlansToOffers(const std::vector<Plan>& plans, const std::string& region,
                                         const models::Region& record);
// "dedicated" for plan types vdc*, vhp* and voc*; else "shared".
std::string PerfOfType(std::string_view type);

// The "api-key:" (or "api_key:") value of a configuration file, read as YAML reads a
// scalar: one pair of matching quotes removed, an unquoted " #..." comment dropped.
// The first such line decides, even when empty.
std::string parseVultrAPIKey(std::string_view text);
// text with its first top-level "api-key:" line set to key (added when there is none);
// every other line kept.
std::string WithAPIKeyLine(std::string_view text, std::string_view key);
// "****" and, for keys longer than 4 characters, their last 4.
std::string MaskKey(std::string_view key);
// text with the value of every JSON member whose name contains "password" replaced by "****".
std::string MaskPasswords(std::string_view text);
// MaskPasswords(text) as a log line keeps it (CutForLog); a long answer that names no
// password is not copied whole for it.
std::string MaskedForLog(std::string_view text);
// The same with another cut (a run's share of the log): the cut gets the masked text.
std::optional<std::string> MaskedForLog(std::string_view text,
                                        const std::function<std::optional<std::string>(std::string_view)>& cut);
// Why a run failed, as the tool said it: from its "Error: ..." line on, else its last line,
// passwords masked.
std::optional<std::string> ToolReason(std::string_view toolText);
// The arguments as a log line shows them: blank-joined, a script passed inline by its size.
std::string ShownArgs(const std::vector<std::string>& args);

}  // namespace tarnwig::cloud::vultr

// The tool's failures, classified and turned into fixed user texts.
namespace tarnwig::cloud {

// The web console address of the account texts.
inline constexpr const char* kVultrConsoleURL = "https://my.vultr.com";

struct VultrError {
  std::string Code = "unknown";  // "not_found", "invalid_os", "auth_failed", ...
  std::string Message;           // the text, or the "error" member of the tool's JSON answer in it
};

VultrError ParseVultrError(std::string_view text);

// The user text of a failure: the kind's fixed text (the cleaned message for "unknown"),
// then "\n\nSee <logDir> for details".
std::string FormatVultrUserFriendlyError(std::string_view text, std::string_view consoleURL, std::string_view logDir);
// The same with kVultrConsoleURL and the activity log's folder.
std::string FormatVultrUserFriendlyError(std::string_view text);

}  // namespace tarnwig::cloud
