// Pieces of the preset list that tests reach directly.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal/scripts/presets.hpp"

namespace tarnwig::scripts {

// Where the built-in scripts keep their once-only markers on the box.
inline constexpr const char* kMarkerDir = "/var/lib/tarnwig";

struct ScriptMeta {
  std::string name;
  std::string description;
};

// Name and description from the script's leading comment lines ("# name: ...").
ScriptMeta parseScriptMeta(std::string_view text, std::string_view fileName);

// The custom presets of one folder; a folder that cannot be listed gives none.
std::vector<Preset> loadCustomScripts(const std::filesystem::path& scriptsDir);

// The six built-ins with the given VNC password and marker folder.
std::vector<Preset> builtinPresets(std::string_view vncPassword, std::string_view markerDir = kMarkerDir);

// text as one single-quoted shell word.
std::string shellQuote(std::string_view text);

}  // namespace tarnwig::scripts
