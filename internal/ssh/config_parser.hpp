// Reader of the SSH client configuration: Host blocks with their HostName and User,
// following Include lines (globs, quotes, ~) once per file. Used by ResolveHostAliasForIP;
// pure apart from reading files, any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.hpp"

namespace tarnwig::ssh {

struct hostEntry {
  std::vector<std::string> patterns;  // the Host line's arguments, in order
  std::string hostName;               // outer quotes removed; empty when none
  std::string user;                   // outer quotes removed; empty when none
};

// Appends the Host blocks of path (and of the files it includes, at the Include line) to
// entries. A missing file adds nothing; other open or read errors of this file are
// returned, those of included files ignored. visited holds canonical paths already read.
// home is used for "~" in Include lines; empty when unknown.
[[nodiscard]] Status parseSSHConfig(const std::filesystem::path& path, std::vector<hostEntry>& entries,
                                    std::set<std::string>& visited, const std::filesystem::path& home);

// The path an Include argument names: "~" is the home folder, a relative path is taken
// from folder (the including file's folder).
std::filesystem::path expandIncludePath(std::string_view argument, const std::filesystem::path& folder,
                                        const std::filesystem::path& home);

// Removes every " and ' at both ends.
std::string trimQuotes(std::string_view text);

// Contains any of * ? [.
bool hasGlobChars(std::string_view text);

// Not empty and free of * ? [ ] ! (a name ssh can be given as it stands).
bool isExplicitHostPattern(std::string_view text);

}  // namespace tarnwig::ssh
