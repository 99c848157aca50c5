#include "internal/cloud/provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/cloud/script_file.hpp"

namespace tarnwig::cloud {
namespace {

TEST(InferOSFamilyFromLabelTest, FirstMatchInOrderWindowsBsdLinux) {
  struct {
    const char* label;
    const char* family;
  } cases[] = {
      {"  Windows Server 2022 ", "windows"}, {"WINDOWS", "windows"}, {"freebsd-14", "bsd"},
      {"OpenBSD 7.5", "bsd"},                {"netbsd", "bsd"},      {"windows on freebsd", "windows"},
      {"", "linux"},                         {"ubuntu-24.04", "linux"}, {"bsd", "linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(inferOSFamilyFromLabel(c.label), c.family) << c.label;
}

TEST(TempScriptFileTest, PrivateFileWithTheScriptRemovedAfterUse) {
  std::string path;
  {
    auto f = TempScriptFile::Create("#!/bin/sh\necho hi\n");
    ASSERT_TRUE(f.has_value()) << f.error().what();
    path = f->path();
    auto name = std::filesystem::path(path).filename().string();
    EXPECT_TRUE(name.starts_with("tarnwig-init-") && name.ends_with(".sh")) << name;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream body;
    body << std::ifstream(path).rdbuf();
    EXPECT_EQ(body.str(), "#!/bin/sh\necho hi\n");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tarnwig::cloud
