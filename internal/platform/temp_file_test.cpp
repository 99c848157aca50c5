/*
 * Tests TempFile naming, permissions, contents, removal by the last owner after moves, and its
 * failure codes. Also tests PrivateTempFolder's creation and its refusal of entries that are not
 * private. The folder test points TMPDIR at a fresh folder, so the entries it plants never touch
 * the shared temporary folder.
 */
#include "internal/platform/temp_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/platform/testing.hpp"

namespace tarnwig::platform {
namespace {

std::string Read(const std::string& path) {
  std::stringstream body;
  body << std::ifstream(path).rdbuf();
  return body.str();
}

TEST(TempFileTest, PrivateNamedByThePatternAndRemovedByTheLastOwner) {
  std::string path;
  {
    auto f = TempFile::Create("tarnwig-key-*.pub", "ssh-ed25519 AAAA\n");
    ASSERT_TRUE(f.has_value()) << f.error().what();
    path = f->path();
    auto name = std::filesystem::path(path).filename().string();
    // 22 bytes: 12 for "tarnwig-key-", six random characters and four for ".pub".
    EXPECT_TRUE(name.starts_with("tarnwig-key-") && name.ends_with(".pub") && name.size() == 22) << name;
    // No folder is given, so the file lands in the system temporary folder.
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Read(path), "ssh-ed25519 AAAA\n");
    {
      std::optional<TempFile> from(std::move(*f));
      TempFile moved(std::move(*from));
      from.reset();  // the moved-from file removes nothing
      EXPECT_TRUE(std::filesystem::exists(path));
      EXPECT_EQ(moved.path(), path);
    }
    // Leaving the inner scope destroyed moved, the only owner still holding the path.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(TempFileTest, Failures) {
  auto bad = TempFile::Create("no-star", "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(kTempFileCreate));
  // A slash in the pattern is refused before any folder is touched.
  EXPECT_FALSE(TempFile::Create("../up-*", "x").has_value());

  // temp_directory_path reads TMPDIR and the environment is process-wide, so the old value is
  // saved and put back by hand.
  const char* old = std::getenv("TMPDIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", "/nonexistent-tarnwig-dir", 1);
  // Either the folder lookup or mkostemps fails here; both report kTempFileCreate, not the write
  // code.
  auto missing = TempFile::Create("tarnwig-init-*.sh", "x");
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kTempFileCreate));
  EXPECT_TRUE(missing.error().what().starts_with("failed to create temp file: ")) << missing.error().what();
}

// The temporary folder is everyone's: a name that someone else made first, or left open
// to others, must not take the files.
TEST(PrivateTempFolderTest, MadeClosedAndRefusedWhenNotPrivate) {
  namespace fs = std::filesystem;
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  const fs::path own = tmp.path() / ("tarnwig-" + std::to_string(::geteuid()));
  // Without create, a missing folder is a failure rather than being made.
  EXPECT_FALSE(PrivateTempFolder(/*create=*/false).has_value());
  auto made = PrivateTempFolder();
  ASSERT_TRUE(made.has_value()) << made.error().what();
  EXPECT_EQ(*made, own);
  // Exactly owner read, write and enter; group and others get nothing.
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(PrivateTempFolder(/*create=*/false).value(), own);  // found again

  struct Case {
    const char* name;
    void (*plant)(const fs::path& own, const fs::path& elsewhere);
  } cases[] = {
      {"open to others",
       [](const fs::path& o, const fs::path&) {
         fs::create_directory(o);
         // Group read and enter give mode 0750, which the 077 check rejects.
         fs::permissions(o, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       }},
      {"a link to another folder", [](const fs::path& o, const fs::path& e) { fs::create_directory_symlink(e, o); }},
      {"a file", [](const fs::path& o, const fs::path&) { std::ofstream(o) << "x"; }},
  };
  for (const auto& c : cases) {
    // Each case starts with no entry at the name, so only the planted entry decides what is found.
    fs::remove_all(own);
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The link target is itself private, so the link case fails only because the name is a link.
    fs::permissions(elsewhere, fs::perms::owner_all);
    c.plant(own, elsewhere);
    // With create set, mkdir meets EEXIST and the lstat check alone must refuse what was planted.
    auto r = PrivateTempFolder();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().what(), own.string() + ": not a private folder of this user") << c.name;
  }
}

}  // namespace
}  // namespace tarnwig::platform
