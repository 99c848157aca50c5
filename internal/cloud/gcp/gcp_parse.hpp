// Pure readers of `gcloud ... --format=json` output and of the billing catalogue, and the
// GCP naming and pricing rules. Lists are JSON arrays, read from their first "[" on; a
// field of the wrong type counts as absent; elements that are not objects are skipped
// (the instance list fails).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud::gcp {

// Region id -> price key ("n1-core", "e2-ram", ...) -> USD per vCPU or GB hour.
using PriceTable = std::map<std::string, std::map<std::string, double>>;

struct Instance {
  std::string name;
  std::string id;
  std::string zone;  // last part of the zone path
  std::string status;
  std::string natIP;
  std::string machineType;  // last part of the machine type path
  std::string osName;
  std::string osFamily;
};

struct MachineType {
  std::string name;
  std::int64_t guestCpus = 0;
  double memoryMb = 0;
  bool sharedCpu = false;
};

struct RegionEntry {
  std::string name;
  std::string description;
};

struct Project {
  std::string projectID;
  std::string name;
};

// "a/b/c/" -> "c"; a text without "/" is returned whole.
std::string lastPathPart(std::string_view text);
// "us-central1-a" -> "us-central1"; a zone without an inner "-" is returned as is.
std::string zoneToRegion(std::string_view zone);
// Decimal digits only, above 0; "not a number" / "not positive" (a number too large to
// hold is "not a number" too, so the caller takes the text as a project id).
[[nodiscard]] Result<std::int64_t> parsePositiveInt(std::string_view text);

// `compute instances list`: an array of objects only; null, or any other element, fails.
[[nodiscard]] Result<std::vector<Instance>> ParseInstances(std::string_view text);
// The new instance's ID from what `compute instances create --format=json` prints (a list
// of the instances made); "" when it names none or cannot be read.
std::string CreatedInstanceID(std::string_view text);
[[nodiscard]] Result<std::vector<MachineType>> ParseMachineTypes(std::string_view text);
[[nodiscard]] Result<std::vector<RegionEntry>> ParseRegions(std::string_view text);
// Unreadable output is an empty list (the caller degrades to the manual prompt).
std::vector<Project> ParseProjects(std::string_view text);

// The first line of a zone list whose region is `region` (lower case); "" when none.
std::string ZoneOfRegion(std::string_view zoneList, std::string_view region);

// gcloud's warning that an aggregated list is incomplete; the reason lines follow it.
// Empty when stderr holds no such warning.
std::string PartialListFailure(std::string_view stderrText);

// RUNNING -> running/on; STOPPED, TERMINATED -> stopped/off; else unknown/off.
void StateOf(std::string_view status, std::string& state, std::string& power);

// Instance and zone names: a lower-case letter, then lower-case letters, digits and "-",
// not ending in "-", at most 63 characters.
bool ValidResourceName(std::string_view name);
// Login names for the ssh-keys entry: letters, digits, ".", "_", "-", not starting with
// "-", at most 32; anything else is replaced by "tarnwig".
std::string SSHUserFor(std::string_view envUser);
// A dictionary flag value with gcloud's "^D^" delimiter escape, D a character absent from
// it, so commas inside stay inside; "" when no delimiter is free.
std::string EscapeDictValue(std::string_view value);

// Public image project of an image family.
std::string ImageProject(std::string_view family);
// "t2a-", "c4a-", "n4a-" machine types (exact case).
bool IsARMMachineType(std::string_view type);
bool IsARMImage(std::string_view image);

// Billed vCPUs of the shared-core e2 sizes (0.25, 0.5, 1); 0 for every other type.
double SharedCoreCPUs(std::string_view machineType);
// Built-in USD per hour; cpus is the billed vCPU count.
double estimateGCPPrice(std::string_view name, double cpus, double ramGb);
// Offers of the kept families (at most 200), priced from the table or by estimate.
std::vector<models::Offer> BuildOffers(const std::vector<MachineType>& types, const models::Region& region,
                                       const PriceTable* prices);

// Adds one catalogue page to the table; returns its next-page token ("" on the last page).
[[nodiscard]] Result<std::string> AddBillingPage(std::string_view body, PriceTable& table);
// The price file's text: one line, keys ascending, a line end after it.
std::string PriceFileText(const PriceTable& table);
// A price file; not JSON (also half-written) fails; entries of another shape are skipped.
[[nodiscard]] Result<PriceTable> ParsePriceFile(std::string_view text);

// Why a run failed, as gcloud said it: from its "ERROR: (gcloud.<command>) ..." line on (the
// lines after it hold the API's words), else its last line.
std::optional<std::string> ToolReason(std::string_view stderrText);

}  // namespace tarnwig::cloud::gcp
