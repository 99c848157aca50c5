/*
 * Works out the user's configuration folder path and creates it on demand. HomeDir reads HOME and,
 * if that is unset or empty, the password entry for the current uid. ConfigDir needs that home
 * folder, takes the roaming base from APPDATA, then XDG_CONFIG_HOME, then home/.config, and
 * appends the two fixed folder names. EnsureConfigDir runs ConfigDir and then makeFolders on the
 * result. Nothing is cached, so each call sees the environment as it is at that moment.
 */
#include "internal/configdir/configdir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwig::configdir {
namespace {

using platform::Fail;

namespace fs = std::filesystem;

constexpr const char* kVendorFolder = "murvane";
constexpr const char* kAppFolder = "tarnwig";

// An unset variable and one set to an empty string both come back empty, so callers treat the two
// cases alike.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// mkdir -p with an explicit mode; an existing folder is fine, an existing file is not.
[[nodiscard]] Status makeFolders(const fs::path& dir, unsigned mode) {
  // Holds dir and each missing ancestor, deepest first; the walk up stops at the first path that
  // exists.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail("mkdir " + p.string() + ": not a directory");
      break;
    }
    missing.push_back(p);
    // Stops at the filesystem root, whose parent_path is itself, so the walk cannot repeat that
    // path forever.
    if (p == p.parent_path()) break;
  }
  // Creates the shallowest folder first, so each mkdir finds its parent in place. EEXIST is
  // ignored, so a folder that appears between the stat and the mkdir still counts as success. The
  // process umask filters the mode.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return Fail("mkdir " + it->string() + ": " + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace

[[nodiscard]] Result<fs::path> HomeDir() {
  std::string home = envValue("HOME");
  if (!home.empty()) return fs::path(home);
  // Used when HOME is unset or empty. The 16384-byte buffer holds the entry's strings. A buffer
  // that is too small, a uid with no entry, or an empty home field all end in the failure below.
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return Fail("home directory is unknown: $HOME is not set");
}

[[nodiscard]] Result<fs::path> ConfigDir() {
  // The home folder must be known even when APPDATA points elsewhere.
  auto home = HomeDir();
  if (!home) return Fail(home.error());
  fs::path roaming;
  if (std::string appData = envValue("APPDATA"); !appData.empty()) {
    roaming = appData;
  } else if (std::string xdg = envValue("XDG_CONFIG_HOME"); !xdg.empty()) {
    roaming = xdg;
  } else {
    roaming = *home / ".config";
  }
  return roaming / kVendorFolder / kAppFolder;
}

[[nodiscard]] Result<fs::path> EnsureConfigDir() {
  auto dir = ConfigDir();
  if (!dir) return dir;
  if (auto made = makeFolders(*dir, 0755); !made) return Fail(made.error());
  return dir;
}

[[nodiscard]] Status MakeFolders(const fs::path& dir, unsigned mode) { return makeFolders(dir, mode); }

}  // namespace tarnwig::configdir
