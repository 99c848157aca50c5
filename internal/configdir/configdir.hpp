// Where tarnwig keeps its files: <roaming app data>/murvane/tarnwig.
// On Linux the roaming folder is APPDATA when set, else $XDG_CONFIG_HOME, else ~/.config.
// Thread-safe; reads the environment on every call.
#pragma once

#include <filesystem>

#include "internal/platform/error.hpp"

namespace tarnwig::configdir {

// The configuration folder's path; creates nothing. Fails only when the home folder is unknown.
[[nodiscard]] Result<std::filesystem::path> ConfigDir();

// ConfigDir, then creates it with its parents (mode 0755).
[[nodiscard]] Result<std::filesystem::path> EnsureConfigDir();

// The user's home folder (HOME, else the password database).
[[nodiscard]] Result<std::filesystem::path> HomeDir();

// Creates dir and its missing parents with the mode; an existing folder is fine, a file is not.
[[nodiscard]] Status MakeFolders(const std::filesystem::path& dir, unsigned mode);

}  // namespace tarnwig::configdir
