// Set-up script presets: six built-in scripts fixed in the program, then the user's own
// *.sh files from <config>/scripts, in file-name order. Every call builds the list afresh
// from the folder as it is at that moment; none fails or reports anything. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwig::scripts {

struct Preset {
  std::string ID;    // built-in id, or "custom-" + file name without ".sh"
  std::string Name;  // what the SETUP drop-downs show
  std::string Description;
  std::string Script;      // whole script text; empty for "none"
  std::vector<int> Ports;  // extra ports to open on the new box
  bool IsCustom = false;

  bool operator==(const Preset&) const = default;
};

// The desktop preset's VNC password comes from this environment variable; when it is
// unset, empty or holds a control character, the default below is used.
inline constexpr const char* kVNCPasswordEnv = "TARNWIG_VNC_PASSWORD";
inline constexpr const char* kDefaultVNCPassword = "qopravi";

// The password the desktop preset will set, per the rule above.
std::string VNCPassword();

// Built-ins then custom presets, as the forms list them.
std::vector<Preset> ListPresets();

// The Name of every preset of ListPresets.
std::vector<std::string> GetPresetNames();

// A copy of the preset at that place of a fresh list; out of range gives "none".
Preset GetPresetByIndex(int index);

// The preset with that id in a fresh list; nothing when it is gone.
std::optional<Preset> GetPresetByID(std::string_view id);

// The script as a box should receive it: a leading byte-order mark and the CR of CR LF
// line ends removed.
std::string CleanScriptText(std::string_view script);

}  // namespace tarnwig::scripts
