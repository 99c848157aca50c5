/*
 * Tests of the set-up script files: where TempScriptFile puts a file, with what modes and content,
 * that the file goes with the object, that a folder others may enter is refused, and which
 * leftovers RemoveStaleScriptFiles removes. Each test points TMPDIR at a fresh folder, so the
 * private folder is "tarnwig-" plus the effective user id inside it.
 */
#include "internal/cloud/provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/cloud/script_file.hpp"
#include "internal/platform/testing.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;

TEST(TempScriptFileTest, PrivateFileInThePrivateFolderRemovedAfterUse) {
  platform::TempDir tmp;
  // TMPDIR decides where the private folder is made, and the folder name carries the effective
  // user id.
  platform::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const fs::path folder = tmp.path() / ("tarnwig-" + std::to_string(::geteuid()));
  std::string path;
  {
    // Scoped so that the file's destructor has run before the existence check after the block.
    auto f = TempScriptFile::Create("#!/bin/sh\necho hi\n");
    ASSERT_TRUE(f.has_value()) << f.error().what();
    path = f->path();
    auto name = fs::path(path).filename().string();
    EXPECT_TRUE(name.starts_with("tarnwig-init-") && name.ends_with(".sh")) << name;
    EXPECT_EQ(fs::path(path).parent_path(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The folder is 0700 and the file 0600, so no other user can list, read or swap the script.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream body;
    body << std::ifstream(path).rdbuf();
    EXPECT_EQ(body.str(), "#!/bin/sh\necho hi\n");
  }
  EXPECT_FALSE(fs::exists(path));

  // A folder of that name that others may enter is not used.
  fs::permissions(folder, fs::perms::others_all, fs::perm_options::add);
  // Once others have access to the folder, creation is refused, and the message names the folder.
  auto refused = TempScriptFile::Create("x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().what(),
            "failed to create temp script file: " + folder.string() + ": not a private folder of this user");
}

// A creation killed midway leaves its script; the next start removes those older than
// the time it is given, and nothing else.
TEST(RemoveStaleScriptFilesTest, OnlyOlderScriptFilesOfThePrivateFolder) {
  platform::TempDir tmp;
  platform::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // One clock reading is both the cutoff passed to the cleaner and the base of every age set
  // below.
  const auto now = fs::file_time_type::clock::now();
  const fs::path folder = tmp.path() / ("tarnwig-" + std::to_string(::geteuid()));
  // With no private folder yet, cleaning removes nothing, and it asks for the folder without
  // creating it.
  EXPECT_EQ(RemoveStaleScriptFiles(now), 0);
  EXPECT_FALSE(fs::exists(folder));  // cleaning makes nothing

  auto left = TempScriptFile::Create("#!/bin/sh\nvnc-password s3cret\n");  // as a killed run leaves it
  ASSERT_TRUE(left.has_value()) << left.error().what();
  // The file is set an hour old, which puts it before the cutoff as a killed run would leave it.
  fs::last_write_time(left->path(), now - std::chrono::hours(1));
  struct Case {
    std::string name;
    bool old, removed;
  } cases[] = {
      {fs::path(left->path()).filename().string(), true, true},
      {"tarnwig-init-Zz9yQ1.sh", false, false},  // another run's creation in progress
      {"tarnwig-init-Ab3x.sh", true, false},
      {"tarnwig-key-Ab3xQ9.pub", true, false},
      {"notes.txt", true, false},
  };
  // The file of case zero exists already. The others are written, then set an hour old or five
  // seconds ahead. "Ab3x" has four characters, not the six a made name has, so it is not taken for
  // a script.
  for (const auto& c : cases) {
    if (c.name != cases[0].name) std::ofstream(folder / c.name) << "x";
    fs::last_write_time(folder / c.name, c.old ? now - std::chrono::hours(1) : now + std::chrono::seconds(5));
  }
  // This old folder has a script's name but survives, because only regular files are removed.
  fs::create_directory(folder / "tarnwig-init-Fo1der.sh");
  fs::last_write_time(folder / "tarnwig-init-Fo1der.sh", now - std::chrono::hours(1));
  // A script name directly in TMPDIR is outside the private folder, so the cleaner never sees it.
  std::ofstream(tmp.path() / "tarnwig-init-Ab3xQ9.sh") << "not in the private folder";
  fs::last_write_time(tmp.path() / "tarnwig-init-Ab3xQ9.sh", now - std::chrono::hours(1));

  // Exactly one removal is expected: the aged file made by Create.
  EXPECT_EQ(RemoveStaleScriptFiles(now), 1);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(folder / "tarnwig-init-Fo1der.sh"));
  EXPECT_TRUE(fs::exists(tmp.path() / "tarnwig-init-Ab3xQ9.sh"));
}

}  // namespace
}  // namespace tarnwig::cloud
