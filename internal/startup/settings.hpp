// The settings file settings.json in the configuration folder: the never-ask-again
// install answers and the colour theme. Every writer loads, changes one field and saves
// the whole record. Load and save are safe from any thread but not atomic with each other.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "internal/platform/error.hpp"

namespace tarnwig::startup {

struct Settings {
  // The never-ask-again install answers by their keys in the file ("skip_aws_install"),
  // one per cloud profile; a key not set reads false.
  std::map<std::string, bool> SkipInstall;
  std::string Theme;  // "", "light" or "dark"

  bool Skips(const std::string& key) const {
    auto it = SkipInstall.find(key);
    return it != SkipInstall.end() && it->second;
  }

  bool operator==(const Settings&) const = default;
};

// The settings from the configuration folder. A missing file gives the defaults; an
// unknown folder, a read failure (anything but a regular file too, never waited on) or
// undecodable JSON gives an error, and the caller goes on with Settings{}. An undecodable
// file is renamed to settings.json.bad (logged).
[[nodiscard]] Result<Settings> LoadSettings();

// Creates the configuration folder and replaces settings.json (0600) as a whole.
[[nodiscard]] Status SaveSettings(const Settings& settings);

// The same two operations on an explicit file path.
[[nodiscard]] Result<Settings> LoadSettingsFile(const std::filesystem::path& path);
[[nodiscard]] Status SaveSettingsFile(const std::filesystem::path& path, const Settings& settings);

// The file's exact content: each cloud's install switch in the clouds' probe order, then
// "theme"; two-space indent, no final line end.
std::string EncodeSettings(const Settings& settings);

}  // namespace tarnwig::startup
