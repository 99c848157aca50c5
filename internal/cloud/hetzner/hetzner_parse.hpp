// Pure readers of `hcloud ... -o json` output. Every list is one JSON array; "null" is an
// empty list. A field of the wrong type counts as absent; elements that are not objects
// are skipped (the server list fails). Anything that is not an array fails with the
// reader's error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"

namespace tarnwig::cloud::hetzner {

struct Server {
  std::int64_t id = 0;
  std::string name;
  std::string status;
  std::string ipv4;
  std::string typeName;
  std::int64_t cores = 0;
  double memory = 0;
  std::string location;
  std::string city;
  std::string image;  // empty when null or nameless
  std::string managedBy;
  std::string created;
};

struct SSHKey {
  std::string name;
  std::string publicKey;
};

[[nodiscard]] Result<std::vector<Server>> ParseServers(std::string_view json);
// ParseServers without the list: each server is handed over as it is read, in order. On
// bad input, some may have been handed over already.
[[nodiscard]] Status ScanServers(std::string_view json, const std::function<void(Server&)>& each);
[[nodiscard]] Result<std::map<std::string, HetznerTypePrices>> ParseTypePrices(std::string_view json);
[[nodiscard]] Result<std::vector<SSHKey>> ParseSSHKeys(std::string_view json);
[[nodiscard]] Result<std::vector<HetznerImage>> ParseImages(std::string_view json);
// One image as `image describe <id> -o json` prints it (an object, not a list).
[[nodiscard]] Result<HetznerImage> ParseImage(std::string_view json);
[[nodiscard]] Result<std::vector<models::Region>> ParseLocations(std::string_view json);
// Offers of the server types sold at location (its price entry matched ignoring case).
[[nodiscard]] Result<std::vector<models::Offer>> ParseOffers(std::string_view json, const std::string& location,
                                                             const models::Region& region);

// The box of a listed server; sshUser gives the catalogue's login user of an image ("" if none).
models::Box ServerToBox(const Server& s, const std::map<std::string, HetznerTypePrices>& prices,
                        const std::function<std::string(const std::string&)>& sshUser, models::TimePoint now);

// The new server's ID from what `server create` prints ("Server 42 created"; the tool has
// no JSON output for it); "" when no such line is there.
std::string CreatedServerID(std::string_view output);

// The ARM server types are the "cax" family, in any case.
bool IsARMType(std::string_view serverType);

// Server names: letters, digits, '-' and '.', not starting with '-' or '.', at most 63.
bool ValidServerName(std::string_view name);

// Why a run failed, as hcloud said it: from its last "hcloud: ..." line on, else its last line.
std::optional<std::string> ToolReason(std::string_view toolText);

}  // namespace tarnwig::cloud::hetzner
