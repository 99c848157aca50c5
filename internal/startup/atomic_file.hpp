// Whole-file replacement that never leaves a truncated file behind: the data goes to a
// temporary file in the same folder, is flushed to disk and then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "internal/platform/error.hpp"

namespace tarnwig::startup {

// Replaces path with data, created with the given permission bits. On failure the old
// file (if any) is untouched and no temporary file is left. A symbolic link keeps
// pointing where it did: its final target is what gets replaced.
[[nodiscard]] Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode);

// The path with its symbolic links followed (a relative target counts from the link's
// folder) up to a file that is no link, or does not exist; fails on a loop.
[[nodiscard]] Result<std::filesystem::path> ResolveLinks(const std::filesystem::path& path);

// Removes from dir the temporary files of WriteFileAtomic (".<name>.tmp-XXXXXX") that a
// killed run left behind: regular files last changed before `before`. Returns the count.
int RemoveStaleTempFiles(const std::filesystem::path& dir, std::filesystem::file_time_type before);

}  // namespace tarnwig::startup
