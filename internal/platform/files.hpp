// Writing whole files safely: replacing one so no reader ever sees a part of it, and
// creating one that must not exist yet; opening and reading only regular files, so a FIFO
// or a device where a file is expected never blocks. Safe from any thread for distinct paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "internal/platform/error.hpp"
#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {

// Error code of CreateNewFile when the path is taken.
inline constexpr const char* kFileExists = "exists";
// Error code of OpenRegularFile and ReadRegularFile when nothing is at the path.
inline constexpr const char* kFileMissing = "missing";
// Error code of OpenRegularFile and ReadRegularFile for a FIFO, a device, a folder or a socket.
inline constexpr const char* kNotRegularFile = "not regular";

// Opens path with the open(2) flags (O_CLOEXEC is added) and the mode for O_CREAT. Links are
// followed; what they end at must be a regular file, else kNotRegularFile, and nothing ever
// waits on it (no reader on a FIFO, a device that is not ready).
[[nodiscard]] Result<UniqueFd> OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode = 0);

// The whole content of the regular file at path (opened as OpenRegularFile does).
[[nodiscard]] Result<std::string> ReadRegularFile(const std::filesystem::path& path);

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
