/*
 * Checks that WriteSecretFile narrows a 0644 file to 0600 and reads back the same text, that
 * ReplaceFile with another mode works on the same path, and that no spare file is left beside it.
 * A missing file fails to read, and a missing folder fails to write.
 */
#include "internal/platform/secret_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/files.hpp"

namespace tarnwig::platform {
namespace {

namespace fs = std::filesystem;

// Returns permission bits only; a failed stat leaves st zeroed, so a missing file reads as mode 0.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SecretFile, ReplacesAWiderFileWithAnOwnerOnlyOne) {
  fs::path dir = fs::temp_directory_path() / ("secret-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path path = dir / "key";
  std::ofstream(path) << "";
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(WriteSecretFile(path, "s3cret").has_value());
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(*ReadSecretFile(path), "s3cret");
  // A plain ReplaceFile at 0640 shows that ReadSecretFile reads any regular file as its text.
  ASSERT_TRUE(ReplaceFile(path, "plain", 0640).has_value());
  EXPECT_EQ(Mode(path), 0640u);
  EXPECT_EQ(*ReadSecretFile(path), "plain");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_FALSE(ReadSecretFile(dir / "missing").has_value());
  EXPECT_FALSE(WriteSecretFile(dir / "no-such-folder" / "key", "x").has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwig::platform
