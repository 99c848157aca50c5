/*
 * Tests the configuration folder lookup and creation inside a scratch folder under the system temp
 * directory. ScopedEnv points HOME, APPDATA and XDG_CONFIG_HOME into that folder. A table test
 * checks the order in which the roaming base is chosen and that ConfigDir creates nothing. Two
 * further tests check that EnsureConfigDir builds the whole chain, that a second call succeeds,
 * and that a file blocking the path is reported by name.
 */
#include "internal/configdir/configdir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/testing.hpp"

namespace tarnwig::configdir {
namespace {

namespace fs = std::filesystem;

using platform::ScopedEnv;

class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Removing the folder
    // first clears anything an interrupted run left behind.
    root_ = fs::temp_directory_path() / ("tarnwig-configdir-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // A folder name under the test root; an empty name stays empty, none stays unset.
  std::optional<std::string> under(const std::optional<std::string>& name) const {
    // An empty value is passed through rather than placed under root_, so a case can check that an
    // empty variable counts as unset.
    if (!name || name->empty()) return name;
    return (root_ / *name).string();
  }
  fs::path root_;
};

TEST_F(ConfigDirTest, RoamingFolderOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> appData;
    std::optional<std::string> xdg;
    std::string want;  // relative to root_
  };
  const Case cases[] = {
      {"APPDATA first", "appdata", "xdg", "appdata/murvane/tarnwig"},
      {"empty APPDATA falls to XDG", "", "xdg", "xdg/murvane/tarnwig"},
      {"neither: ~/.config", std::nullopt, "", "home/.config/murvane/tarnwig"},
  };
  for (const auto& c : cases) {
    // HOME is set in every case because ConfigDir fails when no home is known, even if APPDATA is
    // set.
    ScopedEnv home("HOME", (root_ / "home").string());
    ScopedEnv app("APPDATA", under(c.appData));
    ScopedEnv xdg("XDG_CONFIG_HOME", under(c.xdg));
    auto dir = ConfigDir();
    ASSERT_TRUE(dir.has_value()) << c.name;
    EXPECT_EQ(*dir, root_ / c.want) << c.name;
    // Nothing under root_ exists yet, not even home, so any file or folder at this path would have
    // been created by ConfigDir.
    EXPECT_FALSE(fs::exists(*dir)) << c.name << ": ConfigDir must create nothing";
  }
}

TEST_F(ConfigDirTest, EnsureCreatesFolderWithParents) {
  ScopedEnv home("HOME", root_.string());
  ScopedEnv app("APPDATA", (root_ / "a" / "b").string());
  auto dir = EnsureConfigDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().what();
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Both sides drop the group and other write bits, so a umask such as 022 or 002 does not change
  // the outcome; every other permission bit must match 0755.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
  // A second call on the existing folder succeeds.
  EXPECT_TRUE(EnsureConfigDir().has_value());
}

TEST_F(ConfigDirTest, EnsureFailsWhenAFileIsInTheWay) {
  ScopedEnv home("HOME", root_.string());
  ScopedEnv app("APPDATA", root_.string());
  // A file named murvane stands where a folder is expected. makeFolders walks up to it, finds that
  // it is not a directory, and puts its path in the error.
  std::ofstream(root_ / "murvane") << "not a folder";
  auto dir = EnsureConfigDir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().what().find("murvane"), std::string::npos) << dir.error().what();
}

}  // namespace
}  // namespace tarnwig::configdir
