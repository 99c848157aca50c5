// The settings file settings.json in the configuration folder: the never-ask-again
// install answers and the colour theme. Every writer loads, changes one field and saves
// the whole record. Load and save are safe from any thread but not atomic with each other.
#pragma once

#include <filesystem>
#include <string>

#include "internal/platform/error.hpp"

namespace tarnwig::startup {

struct Settings {
  bool SkipAzureInstall = false;
  bool SkipGcloudInstall = false;
  bool SkipHcloudInstall = false;
  bool SkipAWSInstall = false;
  bool SkipVultrInstall = false;
  std::string Theme;  // "", "light" or "dark"

  bool operator==(const Settings&) const = default;
};

// The settings from the configuration folder. A missing file gives the defaults; an
// unknown folder, a read failure or undecodable JSON gives an error, and the caller goes
// on with Settings{}. An undecodable file is renamed to settings.json.bad (logged).
[[nodiscard]] Result<Settings> LoadSettings();

// Creates the configuration folder and replaces settings.json (0600) as a whole.
[[nodiscard]] Status SaveSettings(const Settings& settings);

// The same two operations on an explicit file path.
[[nodiscard]] Result<Settings> LoadSettingsFile(const std::filesystem::path& path);
[[nodiscard]] Status SaveSettingsFile(const std::filesystem::path& path, const Settings& settings);

// The file's exact content: the six keys in order, two-space indent, no final line end.
std::string EncodeSettings(const Settings& settings);

}  // namespace tarnwig::startup
