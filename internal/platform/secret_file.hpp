// Small secrets kept in files that only this user account can read back. Here the
// protection is the file itself: owner-only (0600), written to a new file beside it and
// renamed over it (ReplaceFile), so no reader ever sees a wider mode or half a secret.
// A Windows build seals the bytes with the user's data protection behind the same two
// calls. Safe from any thread (distinct paths).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace tarnwig::platform {

// Replaces path by secret, protected for this user.
[[nodiscard]] Status WriteSecretFile(const std::filesystem::path& path, std::string_view secret);
// The secret of a file written by WriteSecretFile (a plain file reads as its text).
[[nodiscard]] Result<std::string> ReadSecretFile(const std::filesystem::path& path);

}  // namespace tarnwig::platform
