// A private temporary file handed to a child process (set-up scripts, key files): created
// 0600 and exclusively in the temporary folder (or a folder given), removed when the
// object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace tarnwig::platform {

// Error codes of TempFile::Create, telling the two failing steps apart.
inline constexpr const char* kTempFileCreate = "temp-file-create";
inline constexpr const char* kTempFileWrite = "temp-file-write";

class TempFile {
 public:
  // pattern names the file with one '*' for the random part ("tarnwig-init-*.sh"); dir
  // empty: the temporary folder. Fails with "failed to create temp file: ..."
  // (kTempFileCreate) or "failed to write temp file: ..." (kTempFileWrite); nothing is
  // left behind.
  [[nodiscard]] static Result<TempFile> Create(std::string_view pattern, std::string_view contents,
                                               const std::filesystem::path& dir = {});
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// This user's own folder in the temporary folder, "tarnwig-<uid>" (0700), made when
// missing and create is set. Fails when it is missing (create unset) or is anything but a
// folder of this user that nobody else may enter.
[[nodiscard]] Result<std::filesystem::path> PrivateTempFolder(bool create = true);

}  // namespace tarnwig::platform
