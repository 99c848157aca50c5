/*
 * Builds the preset list: builtinPresets supplies the fixed scripts with the password from
 * VNCPassword, then loadCustomScripts adds each regular .sh file of the config folder's scripts
 * subfolder, named by parseScriptMeta from its leading comments. Every lookup calls ListPresets,
 * so names, indexes and ids reflect the folder at the moment of the call, and two calls can see
 * different lists. CleanScriptText stands apart and only normalises a script's text.
 */
#include "internal/scripts/presets.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "internal/configdir/configdir.hpp"
#include "internal/platform/strings.hpp"
#include "internal/scripts/presets_internal.hpp"

namespace tarnwig::scripts {
namespace {

// A line longer than 65536 bytes ends the header scan; a line of exactly 65536 is still read.
constexpr std::size_t kMaxMetaLine = 64 * 1024;

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return platform::EqualFold(s.substr(0, prefix.size()), prefix);
}

// Only a lowercase suffix is removed; ".sh" alone gives an empty name.
std::string_view stripSh(std::string_view fileName) {
  if (fileName.ends_with(".sh")) fileName.remove_suffix(3);
  return fileName;
}

// Empty text, any byte below 0x20, or the DEL byte 0x7f is refused; bytes from 0x80 up pass, so
// UTF-8 text is kept.
bool usablePassword(std::string_view pw) {
  if (pw.empty()) return false;
  return std::none_of(pw.begin(), pw.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

ScriptMeta parseScriptMeta(std::string_view text, std::string_view fileName) {
  ScriptMeta meta{std::string(stripSh(fileName)), "Custom script"};
  std::size_t pos = 0;
  // Blank lines are skipped and the scan stops at the first line not starting with '#', so a
  // shebang counts as a comment but nothing after the first command is read. Keys match without
  // regard to case and a later one overwrites an earlier; 5 and 12 are the lengths of "name:" and
  // "description:".
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (line.size() > kMaxMetaLine) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::Trim(line);
    if (line.empty()) continue;
    if (line.front() != '#') break;
    auto rest = platform::Trim(line.substr(1));
    if (startsWithFold(rest, "name:")) {
      meta.name = std::string(platform::Trim(rest.substr(5)));
    } else if (startsWithFold(rest, "description:")) {
      meta.description = std::string(platform::Trim(rest.substr(12)));
    }
  }
  return meta;
}

std::vector<Preset> loadCustomScripts(const std::filesystem::path& scriptsDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(scriptsDir, ec);
  if (ec) return {};
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename().string();
    // The suffix match is case-sensitive, so UPPER.SH is not taken.
    if (name.size() < 3 || !name.ends_with(".sh")) continue;
    // Regular files only: a folder is not a script, and a pipe would block the read.
    std::error_code typeEc;
    if (!fs::is_regular_file(it->path(), typeEc)) continue;
    files.push_back(it->path());
  }
  // Byte-wise name order, so upper-case names sort before lower-case ones; ids stay tied to file
  // names, not places.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });

  std::vector<Preset> out;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    // Kept byte for byte, CR line ends included; files that fail to open or read are skipped
    // without a report.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    auto name = path.filename().string();
    auto meta = parseScriptMeta(text, name);
    out.push_back(Preset{"custom-" + std::string(stripSh(name)),
                         std::move(meta.name),
                         std::move(meta.description),
                         std::move(text),
                         {},
                         true});
  }
  return out;
}

std::string VNCPassword() {
  const char* v = std::getenv(kVNCPasswordEnv);
  if (v != nullptr && usablePassword(v)) return v;
  return kDefaultVNCPassword;
}

std::vector<Preset> ListPresets() {
  auto presets = builtinPresets(VNCPassword());
  if (auto dir = configdir::ConfigDir()) {
    auto custom = loadCustomScripts(*dir / "scripts");
    std::move(custom.begin(), custom.end(), std::back_inserter(presets));
  }
  return presets;
}

std::vector<std::string> GetPresetNames() {
  std::vector<std::string> names;
  for (auto& p : ListPresets()) names.push_back(std::move(p.Name));
  return names;
}

Preset GetPresetByIndex(int index) {
  auto presets = ListPresets();
  // The first entry is always the "none" built-in, since built-ins come first.
  if (index < 0 || static_cast<std::size_t>(index) >= presets.size()) return presets.front();
  return presets[static_cast<std::size_t>(index)];
}

std::optional<Preset> GetPresetByID(std::string_view id) {
  for (auto& p : ListPresets()) {
    if (p.ID == id) return std::move(p);
  }
  return std::nullopt;
}

std::string CleanScriptText(std::string_view script) {
  if (script.starts_with("\xEF\xBB\xBF")) script.remove_prefix(3);
  std::string out;
  out.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    // A CR is dropped only before LF or at the very end; "a\rb" keeps its CR.
    if (script[i] == '\r' && (i + 1 == script.size() || script[i + 1] == '\n')) continue;
    out += script[i];
  }
  return out;
}

}  // namespace tarnwig::scripts
