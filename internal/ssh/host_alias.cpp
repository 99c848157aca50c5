/*
 * Looks up a host alias for an address. It parses ~/.ssh/config together with its includes, then
 * scans the entries in file order for an exact HostName match.
 */
#include "internal/ssh/host_alias.hpp"

#include <set>
#include <vector>

#include "internal/configdir/configdir.hpp"
#include "internal/ssh/config_parser.hpp"

namespace tarnwig::ssh {

[[nodiscard]] Result<HostAlias> ResolveHostAliasForIP(const std::string& address) {
  auto home = configdir::HomeDir();
  if (!home) return std::unexpected(home.error());
  return ResolveHostAliasForIP(*home, address);
}

[[nodiscard]] Result<HostAlias> ResolveHostAliasForIP(const std::filesystem::path& home, const std::string& address) {
  std::vector<hostEntry> entries;
  std::set<std::string> visited;
  if (auto st = parseSSHConfig(home / ".ssh" / "config", entries, visited, home); !st) {
    return std::unexpected(st.error());
  }
  for (const auto& e : entries) {
    if (e.hostName != address) continue;
    // ssh can only be given a concrete name; wildcard and negated patterns never are.
    for (const auto& p : e.patterns) {
      // An entry whose patterns are all wildcards or negations is passed over, and the scan goes
      // on to later entries.
      if (isExplicitHostPattern(p)) return HostAlias{p, e.user};
    }
  }
  return HostAlias{};
}

}  // namespace tarnwig::ssh
