// The host alias and user that the user's SSH client configuration (~/.ssh/config)
// gives a box's address. Reads the files on every call; any thread.
#pragma once

#include <filesystem>
#include <string>

#include "internal/platform/error.hpp"

namespace tarnwig::ssh {

struct HostAlias {
  std::string alias;  // empty when no entry names the address
  std::string user;   // may be empty even with an alias
};

// The first Host entry whose HostName is exactly address and that has a pattern without
// wildcards or negation. Fails when the home folder is unknown or the top configuration
// file exists but cannot be opened or read.
[[nodiscard]] Result<HostAlias> ResolveHostAliasForIP(const std::string& address);

// The same with the home folder given.
[[nodiscard]] Result<HostAlias> ResolveHostAliasForIP(const std::filesystem::path& home, const std::string& address);

}  // namespace tarnwig::ssh
