#include "internal/cloud/script_file.hpp"

#include <utility>

namespace tarnwig::cloud {

Result<TempScriptFile> TempScriptFile::Create(const std::string& script) {
  auto file = platform::TempFile::Create("tarnwig-init-*.sh", script);
  if (!file) {
    const Error& e = file.error();
    const Error& why = e.cause() ? *e.cause() : e;
    return Wrapped(e.Is(platform::kTempFileWrite) ? "failed to write script file" : "failed to create temp script file",
                   Error(why.message()));
  }
  return TempScriptFile(std::move(*file));
}

}  // namespace tarnwig::cloud
