// Writing whole files safely: replacing one so no reader ever sees a part of it, and
// creating one that must not exist yet. Safe from any thread for distinct paths.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "internal/platform/error.hpp"

namespace tarnwig::platform {

// Error code of CreateNewFile when the path is taken.
inline constexpr const char* kFileExists = "exists";

// Replaces path by data with exactly the given permission bits: written to a temporary
// file in the same folder, flushed to disk and renamed over it. On failure the old file
// (if any) is untouched and no temporary file is left. A symbolic link keeps pointing
// where it did: its final target is what gets replaced.
[[nodiscard]] Status ReplaceFile(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Creates path with data and exactly the given permission bits, flushed to disk. Fails
// with kFileExists when anything (a dangling link too) is there already; a failed write
// leaves nothing behind.
[[nodiscard]] Status CreateNewFile(const std::filesystem::path& path, std::string_view data, mode_t mode);

// The path with its symbolic links followed (a relative target counts from the link's
// folder) up to a file that is no link, or does not exist; fails on a loop.
[[nodiscard]] Result<std::filesystem::path> ResolveLinks(const std::filesystem::path& path);

// Removes from dir the temporary files of ReplaceFile (".<name>.tmp-XXXXXX") that a killed
// run left behind: regular files last changed before `before`. Returns the count.
int RemoveStaleTempFiles(const std::filesystem::path& dir, std::filesystem::file_time_type before);

}  // namespace tarnwig::platform
