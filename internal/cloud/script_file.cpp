#include "internal/cloud/script_file.hpp"

#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwig::cloud {
namespace {

constexpr std::string_view kPrefix = "tarnwig-init-", kSuffix = ".sh";

// The names TempFile makes of "tarnwig-init-*.sh": six characters in place of the star.
bool IsScriptName(std::string_view name) {
  return name.size() == kPrefix.size() + 6 + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

}  // namespace

Result<TempScriptFile> TempScriptFile::Create(const std::string& script) {
  // The script may hold a password: it goes where no other user can list or swap it.
  auto dir = platform::PrivateTempFolder();
  if (!dir) return Wrapped("failed to create temp script file", dir.error());
  auto file = platform::TempFile::Create("tarnwig-init-*.sh", script, *dir);
  if (!file) {
    const Error& e = file.error();
    const Error& why = e.cause() ? *e.cause() : e;
    return Wrapped(e.Is(platform::kTempFileWrite) ? "failed to write script file" : "failed to create temp script file",
                   Error(why.message()));
  }
  return TempScriptFile(std::move(*file));
}

int RemoveStaleScriptFiles(std::filesystem::file_time_type before) {
  namespace fs = std::filesystem;
  auto dir = platform::PrivateTempFolder(/*create=*/false);
  if (!dir) return 0;  // none yet, or not ours to clean
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!IsScriptName(p.filename().string())) continue;
    std::error_code e2;
    if (!fs::is_regular_file(fs::symlink_status(p, e2))) continue;
    auto changed = fs::last_write_time(p, e2);
    if (e2 || changed >= before) continue;  // a newer one may be another run's creation
    if (fs::remove(p, e2)) ++removed;
  }
  return removed;
}

}  // namespace tarnwig::cloud
