// The temporary file that carries a set-up script to a provider tool: created 0600 as
// "tarnwig-init-*.sh" in the temporary folder and removed when the object goes away.
#pragma once

#include <string>

#include "internal/platform/error.hpp"

namespace tarnwig::cloud {

class TempScriptFile {
 public:
  // "failed to create temp script file: ..." or "failed to write script file: ..." on failure.
  static Result<TempScriptFile> Create(const std::string& script);
  TempScriptFile(TempScriptFile&& o) noexcept;
  TempScriptFile& operator=(TempScriptFile&&) = delete;
  TempScriptFile(const TempScriptFile&) = delete;
  ~TempScriptFile();
  const std::string& path() const { return path_; }

 private:
  explicit TempScriptFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace tarnwig::cloud
