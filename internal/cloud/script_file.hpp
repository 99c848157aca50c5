// The temporary file that carries a set-up script to a provider tool: created 0600 as
// "tarnwig-init-*.sh" in this user's private temporary folder (platform::PrivateTempFolder)
// and removed when the object goes away.
#pragma once

#include <filesystem>
#include <string>

#include "internal/platform/error.hpp"
#include "internal/platform/temp_file.hpp"

namespace tarnwig::cloud {

class TempScriptFile {
 public:
  // "failed to create temp script file: ..." or "failed to write script file: ..." on failure.
  [[nodiscard]] static Result<TempScriptFile> Create(const std::string& script);
  const std::string& path() const { return file_.path(); }

 private:
  explicit TempScriptFile(platform::TempFile file) : file_(std::move(file)) {}
  platform::TempFile file_;
};

// Removes the set-up script files that a killed run left behind: regular files of that
// name in the private folder last changed before `before`. Returns the count.
int RemoveStaleScriptFiles(std::filesystem::file_time_type before);

}  // namespace tarnwig::cloud
