// Whole-file replacement that never leaves a truncated file behind: the data goes to a
// temporary file in the same folder, is flushed to disk and then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "internal/platform/error.hpp"

namespace tarnwig::startup {

// Replaces path with data, created with the given permission bits. On failure the old
// file (if any) is untouched and no temporary file is left.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode);

}  // namespace tarnwig::startup
