#include "internal/platform/temp_file.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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
    EXPECT_TRUE(name.starts_with("tarnwig-key-") && name.ends_with(".pub") && name.size() == 22) << name;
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
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(TempFileTest, Failures) {
  auto bad = TempFile::Create("no-star", "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(kTempFileCreate));
  EXPECT_FALSE(TempFile::Create("../up-*", "x").has_value());

  const char* old = std::getenv("TMPDIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", "/nonexistent-tarnwig-dir", 1);
  auto missing = TempFile::Create("tarnwig-init-*.sh", "x");
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1); else ::unsetenv("TMPDIR");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kTempFileCreate));
  EXPECT_TRUE(missing.error().what().starts_with("failed to create temp file: ")) << missing.error().what();
}

}  // namespace
}  // namespace tarnwig::platform
