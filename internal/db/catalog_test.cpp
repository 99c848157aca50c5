/*
 * Tests the image catalogue on a fresh in-memory database for each test. The tests expect the
 * built-in rows to be present straight after DB::New. They cover the seeded rows, how reseeding
 * restores edited rows and reports the row that fails, keyword-based login detection, the
 * precedence between catalogue values and ImageRules, the name formatting helpers, and
 * EnsureImageInCatalog leaving existing rows untouched. ExecForTest runs raw SQL to set up edits
 * and triggers that the public methods cannot make.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/db.hpp"

namespace tarnwig::db {
namespace {

using ::testing::HasSubstr;

// SQLite gives every ":memory:" connection its own empty database, so the tests share no state.
std::shared_ptr<DB> openMemory() {
  auto db = DB::New(":memory:");
  EXPECT_TRUE(db.has_value()) << db.error().what();
  return *db;
}

TEST(CatalogTest, SeedsTheBuiltinRows) {
  auto db = openMemory();
  struct Case {
    const char* cloud;
    const char* id;
    ImageCatalogEntry want;
  };
  // The cases span all four clouds, including the table's last row and the bsd and windows
  // families.
  const Case cases[] = {
      {"azure", "Ubuntu2404", {"azure", "Ubuntu2404", "Ubuntu 24.04 LTS", "azureuser", "linux"}},
      {"azure",
       "Kali-Linux:kali-linux:kali-2023-3:latest",
       {"azure", "Kali-Linux:kali-linux:kali-2023-3:latest", "Kali Linux 2023.3", "azureuser", "linux"}},
      {"gcp", "windows-2019", {"gcp", "windows-2019", "Windows Server 2019", "admin", "windows"}},
      {"hetzner", "alma-9", {"hetzner", "alma-9", "AlmaLinux 9", "root", "linux"}},
      {"aws", "freebsd", {"aws", "freebsd", "FreeBSD", "ec2-user", "bsd"}},
      {"aws", "windows", {"aws", "windows", "Windows Server", "Administrator", "windows"}},
  };
  for (const auto& c : cases) {
    auto e = db->GetImageByProvider(c.cloud, c.id);
    ASSERT_TRUE(e.has_value()) << c.id;
    EXPECT_EQ(e->DisplayName, c.want.DisplayName) << c.id;
    EXPECT_EQ(e->SSHUser, c.want.SSHUser) << c.id;
    EXPECT_EQ(e->OSFamily, c.want.OSFamily) << c.id;
  }
  // Exact match, letter case included.
  auto miss = db->GetImageSSHUser("azure", "ubuntu2404");
  ASSERT_FALSE(miss.has_value());
  EXPECT_TRUE(miss.error().Is(kNoRows));
}

// Edits one built-in row and adds a row that is not built in, then checks that seeding restores
// the first and keeps the second.
TEST(CatalogTest, SeedingRestoresEditedRowsAndReportsTheFailingRow) {
  auto db = openMemory();
  ASSERT_TRUE(db->ExecForTest("UPDATE image_catalog SET display_name = 'Mine' WHERE provider_id = 'Debian12'"));
  ASSERT_TRUE(db->UpsertImage("hetzner", "fedora-41", "Fedora 41", "root", "linux"));
  ASSERT_TRUE(db->SeedImageCatalog());
  EXPECT_EQ(db->GetImageByProvider("azure", "Debian12")->DisplayName, "Debian 12");
  EXPECT_TRUE(db->GetImageByProvider("hetzner", "fedora-41").has_value()) << "added rows stay";

  // The edit is needed, because an unchanged row is skipped by seeding and would never reach the
  // trigger.
  ASSERT_TRUE(
      db->ExecForTest("UPDATE image_catalog SET ssh_user = 'me' WHERE cloud = 'gcp' AND provider_id = 'rhel-9'"));
  // The trigger aborts only the update of gcp/rhel-9, so the error has to come from that row's
  // upsert.
  ASSERT_TRUE(db->ExecForTest(
      "CREATE TRIGGER refuse BEFORE UPDATE ON image_catalog WHEN new.provider_id = 'rhel-9' AND new.cloud = 'gcp' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto st = db->SeedImageCatalog();
  ASSERT_FALSE(st.has_value());
  // The prefix comes from seedLocked and the text after the colon is the RAISE message.
  EXPECT_EQ(st.error().what(), "failed to seed image gcp/rhel-9: refused");
}

TEST(CatalogTest, DetectSSHUserFromImageName) {
  struct Case {
    const char* name;
    const char* user;
  };
  // The aarch64 cases check that the processor tag is not mistaken for Arch Linux.
  // "debian-12-windows-tools" checks that keyword order decides the result.
  const Case cases[] = {
      {"al2023-ami-2023.6.20241010.0-kernel-6.1-x86_64", "ec2-user"},
      {"debian-12-windows-tools", "admin"},
      {"", "ec2-user"},
      {"ubuntu/images/hvm-ssd/ubuntu-jammy-22.04-arm64-server", "ubuntu"},
      {"Windows_Server-2022-English-Full-Base", "Administrator"},
      {"Kali-Linux-2024.2", "kali"},
      {"arch-linux-x86_64", "arch"},
      // "arch" inside "aarch64" is the processor, not Arch Linux.
      {"Rocky-9-EC2-Base-9.4-20240523.0.aarch64", "rocky"},
      {"AlmaLinux OS 9.4.20240805 aarch64", "ec2-user"},
      {"FreeBSD 14.1-RELEASE-arm64 aarch64", "ec2-user"},
      {"archlinux-aarch64", "arch"},
      {"custom-aarch64-arch", "arch"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectSSHUserFromImageName(c.name), c.user) << c.name;
}

// The catalogue's own value comes first; a cloud's rules only name what it lacks.
TEST(CatalogTest, InferUsesTheCatalogueThenTheRules) {
  auto db = openMemory();
  const ImageRules rules{.loginUser = [](std::string_view) { return std::string("rule-user"); },
                         .displayName = [](std::string_view image) { return "Rule " + std::string(image); }};
  EXPECT_EQ(db->InferSSHUserForCloud("azure", "Ubuntu2404", rules), "azureuser");
  EXPECT_EQ(db->InferDisplayName("azure", "Ubuntu2404", rules), "Ubuntu 24.04 LTS");
  EXPECT_EQ(db->InferSSHUserForCloud("azure", "SomethingNew", rules), "rule-user");
  EXPECT_EQ(db->InferDisplayName("azure", "SomethingNew", rules), "Rule SomethingNew");
  // An empty ImageRules has no functions, so the fallbacks are "root" and the image id itself.
  EXPECT_EQ(db->InferSSHUserForCloud("any", "img", ImageRules{}), "root");
  EXPECT_EQ(db->InferDisplayName("any", "img", ImageRules{}), "img");
}

TEST(CatalogTest, FormattingBlocks) {
  EXPECT_EQ(formatImageAlias("Ubuntu2404"), "Ubuntu24.04");
  EXPECT_EQ(formatImageAlias("Win2022Datacenter"), "Win2022 Datacenter");
  // No Ubuntu or Debian here, so "154" is left as it is.
  EXPECT_EQ(formatImageAlias("OpenSuseLeap154Gen2"), "Open Suse Leap154 Gen2");
  EXPECT_EQ(formatImageAlias("Win2004Server"), "Win2004 Server") << "versions rewritten only for Ubuntu or Debian";
  EXPECT_EQ(formatImageFamily("ubuntu-2404-lts-amd64"), "Ubuntu 2404 Lts Amd64");
  // Empty pieces from the leading and trailing dashes turn into extra spaces.
  EXPECT_EQ(formatImageFamily("-x-"), " X ");
}

TEST(CatalogTest, EnsureImageInCatalog) {
  auto db = openMemory();
  const ImageRules rules{.displayName = [](std::string_view image) { return formatImageFamily(std::string(image)); }};
  // The built-in row is given a name that seeding would not write, so an overwrite would show.
  ASSERT_TRUE(db->ExecForTest("UPDATE image_catalog SET display_name = 'Mine' WHERE provider_id = 'Ubuntu2404'"));
  ASSERT_TRUE(db->EnsureImageInCatalog("azure", "Ubuntu2404", rules));
  EXPECT_EQ(db->GetImageByProvider("azure", "Ubuntu2404")->DisplayName, "Mine") << "an existing row is never changed";

  ASSERT_TRUE(db->EnsureImageInCatalog("hetzner", "fedora-41", rules));
  auto e = db->GetImageByProvider("hetzner", "fedora-41");
  ASSERT_TRUE(e.has_value());
  // The row did not exist, so the name comes from the formatImageFamily rule and the user is
  // "root" because the rules have no loginUser.
  EXPECT_EQ(e->DisplayName, "Fedora 41");
  EXPECT_EQ(e->SSHUser, "root");
  EXPECT_EQ(e->OSFamily, "linux");

  // With empty rules the display name falls back to the id, and the OS family comes from
  // models::InferOSFamily.
  ASSERT_TRUE(db->EnsureImageInCatalog("aws", "Windows_Server-2022", ImageRules{}));
  e = db->GetImageByProvider("aws", "Windows_Server-2022");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->OSFamily, "windows");
}

}  // namespace
}  // namespace tarnwig::db
