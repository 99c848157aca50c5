#include "internal/startup/settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/files.hpp"

namespace tarnwig::startup {

using platform::Fail;
using platform::Wrapped;
namespace {

constexpr const char* kFileName = "settings.json";

// Reads one optional boolean; null counts as absent, any other type is a decode error.
[[nodiscard]] Status readBool(const nlohmann::json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return Fail(std::string("settings key \"") + key + "\" is not a boolean");
  out = it->get<bool>();
  return {};
}

// The file's bytes; nullopt when it does not exist. Anything but a regular file (a FIFO,
// a device) is a read failure and is never waited on: the start must not hang on it.
[[nodiscard]] Result<std::optional<std::string>> readWholeFile(const std::filesystem::path& path) {
  auto text = platform::ReadRegularFile(path);
  if (!text && text.error().Is(platform::kFileMissing)) return std::optional<std::string>{};
  if (!text) return Wrapped("read settings", text.error());
  return std::optional<std::string>(std::move(*text));
}

// A file that does not decode is about to be replaced by defaults: keep it beside as
// "<name>.bad" (an older one goes), so the user's choices are not lost without a word.
Error keepUnreadable(const std::filesystem::path& path, Error why) {
  auto target = platform::ResolveLinks(path);
  const std::filesystem::path from = target ? *target : path;
  const std::string bad = from.string() + ".bad";
  if (::rename(from.c_str(), bad.c_str()) == 0) {
    activitylog::Logf("Unreadable settings file kept as %s: %s", bad, why.what());
  } else {
    activitylog::Logf("Unreadable settings file could not be kept as %s: %s (%s)", bad, std::strerror(errno),
                      why.what());
  }
  return why;
}

}  // namespace

std::string EncodeSettings(const Settings& s) {
  nlohmann::ordered_json j;
  for (const auto* p : cloud::ProfilesInProbeOrder()) {
    j[p->console.skipInstallKey] = s.Skips(p->console.skipInstallKey);
  }
  j["theme"] = s.Theme;
  // Replace invalid UTF-8 in the theme instead of throwing.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

[[nodiscard]] Result<Settings> LoadSettingsFile(const std::filesystem::path& path) {
  auto text = readWholeFile(path);
  if (!text) return Fail(text.error());
  if (!*text) return Settings{};

  nlohmann::json j;
  try {
    j = nlohmann::json::parse(**text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(keepUnreadable(path, Error("decode settings " + path.string() + ": " + e.what())));
  }
  Settings s;
  if (j.is_null()) return s;
  if (!j.is_object())
    return Fail(keepUnreadable(path, Error("decode settings " + path.string() + ": not a JSON object")));
  for (const auto* p : cloud::ProfilesInProbeOrder()) {
    const std::string key = p->console.skipInstallKey;
    bool skip = false;
    if (auto st = readBool(j, key.c_str(), skip); !st)
      return Fail(keepUnreadable(path, Error::Wrap("decode settings " + path.string(), st.error())));
    if (skip) s.SkipInstall[key] = true;
  }
  if (auto it = j.find("theme"); it != j.end() && !it->is_null()) {
    if (!it->is_string())
      return Fail(
          keepUnreadable(path, Error("decode settings " + path.string() + ": settings key \"theme\" is not a string")));
    s.Theme = it->get<std::string>();
  }
  return s;
}

[[nodiscard]] Status SaveSettingsFile(const std::filesystem::path& path, const Settings& settings) {
  if (auto st = platform::ReplaceFile(path, EncodeSettings(settings), 0600); !st)
    return Wrapped("save settings", st.error());
  return {};
}

[[nodiscard]] Result<Settings> LoadSettings() {
  auto dir = configdir::ConfigDir();
  if (!dir) return Fail(dir.error());
  return LoadSettingsFile(*dir / kFileName);
}

[[nodiscard]] Status SaveSettings(const Settings& settings) {
  auto dir = configdir::EnsureConfigDir();
  if (!dir) return Fail(dir.error());
  return SaveSettingsFile(*dir / kFileName, settings);
}

}  // namespace tarnwig::startup
