// A private temporary file handed to a child process (set-up scripts, key files): created
// 0600 and exclusively in the temporary folder, removed when the object goes away.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.hpp"

namespace tarnwig::platform {

// Error codes of TempFile::Create, telling the two failing steps apart.
inline constexpr const char* kTempFileCreate = "temp-file-create";
inline constexpr const char* kTempFileWrite = "temp-file-write";

class TempFile {
 public:
  // pattern names the file with one '*' for the random part ("tarnwig-init-*.sh").
  // Fails with "failed to create temp file: ..." (kTempFileCreate) or "failed to write
  // temp file: ..." (kTempFileWrite); nothing is left behind.
  static Result<TempFile> Create(std::string_view pattern, std::string_view contents);
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace tarnwig::platform
