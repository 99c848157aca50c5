/*
 * Keeps the image catalogue table in SQLite, whose rows map a cloud and a provider image id to a
 * display name, login user and OS family. SeedImageCatalog writes the built-in rows under the
 * exclusive lock in one transaction and skips rows that already match exactly. Reads take mu_
 * shared and writes take it exclusively; every method first checks that conn_ is still open. The
 * Infer methods use the catalogue's own value first and the caller's ImageRules second, and
 * EnsureImageInCatalog uses them to add a row only when none exists. The free helpers turn raw
 * image ids or names into readable names or login users.
 */
#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "internal/platform/format.hpp"
#include "internal/db/db.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::db {
namespace {

using platform::Fail;
using platform::Wrapped;

// One catalogue row. Its fields are in the same order as the five columns that kUpsertImage binds.
struct BuiltinImage {
  const char* cloud;
  const char* providerID;
  const char* displayName;
  const char* sshUser;
  const char* osFamily;
};

constexpr BuiltinImage kBuiltinImages[] = {
    {"azure", "Ubuntu2404", "Ubuntu 24.04 LTS", "azureuser", "linux"},
    {"azure", "Ubuntu2204", "Ubuntu 22.04 LTS", "azureuser", "linux"},
    {"azure", "Debian11", "Debian 11", "azureuser", "linux"},
    {"azure", "Debian12", "Debian 12", "azureuser", "linux"},
    {"azure", "CentOS85Gen2", "CentOS 8.5", "azureuser", "linux"},
    {"azure", "RHELRaw8LVMGen2", "RHEL 8 LVM", "azureuser", "linux"},
    {"azure", "SuseSles15SP5", "SUSE SLES 15 SP5", "azureuser", "linux"},
    {"azure", "OpenSuseLeap154Gen2", "openSUSE Leap 15.4", "azureuser", "linux"},
    {"azure", "Win2022Datacenter", "Windows Server 2022", "azureuser", "windows"},
    {"azure", "Win2019Datacenter", "Windows Server 2019", "azureuser", "windows"},
    {"azure", "Win2016Datacenter", "Windows Server 2016", "azureuser", "windows"},
    {"azure", "Canonical:ubuntu-24_04-lts:server:latest", "Ubuntu 24.04 LTS", "azureuser", "linux"},
    {"azure", "Canonical:0001-com-ubuntu-server-jammy:22_04-lts:latest", "Ubuntu 22.04 LTS", "azureuser", "linux"},
    {"azure", "Canonical:0001-com-ubuntu-server-focal:20_04-lts:latest", "Ubuntu 20.04 LTS", "azureuser", "linux"},
    {"azure", "Debian:debian-11:11:latest", "Debian 11", "azureuser", "linux"},
    {"azure", "Debian:debian-12:12:latest", "Debian 12", "azureuser", "linux"},
    {"azure", "RedHat:RHEL:9-lvm:latest", "RHEL 9", "azureuser", "linux"},
    {"azure", "RedHat:RHEL:8-lvm:latest", "RHEL 8", "azureuser", "linux"},
    {"azure", "OpenLogic:CentOS:8_5:latest", "CentOS 8.5", "azureuser", "linux"},
    {"azure", "SUSE:sles-15-sp5:gen2:latest", "SUSE SLES 15 SP5", "azureuser", "linux"},
    {"azure", "MicrosoftWindowsServer:WindowsServer:2022-Datacenter:latest", "Windows Server 2022", "azureuser",
     "windows"},
    {"azure", "MicrosoftWindowsServer:WindowsServer:2019-Datacenter:latest", "Windows Server 2019", "azureuser",
     "windows"},
    {"azure", "Kali-Linux:kali-linux:kali-2023-3:latest", "Kali Linux 2023.3", "azureuser", "linux"},
    {"gcp", "ubuntu-2404-lts-amd64", "Ubuntu 24.04 LTS", "ubuntu", "linux"},
    {"gcp", "ubuntu-2204-lts", "Ubuntu 22.04 LTS", "ubuntu", "linux"},
    {"gcp", "ubuntu-2004-lts", "Ubuntu 20.04 LTS", "ubuntu", "linux"},
    {"gcp", "debian-12", "Debian 12", "debian", "linux"},
    {"gcp", "debian-11", "Debian 11", "debian", "linux"},
    {"gcp", "rocky-linux-9", "Rocky Linux 9", "rocky", "linux"},
    {"gcp", "rocky-linux-8", "Rocky Linux 8", "rocky", "linux"},
    {"gcp", "centos-stream-9", "CentOS Stream 9", "centos", "linux"},
    {"gcp", "rhel-9", "RHEL 9", "rhel", "linux"},
    {"gcp", "rhel-8", "RHEL 8", "rhel", "linux"},
    {"gcp", "opensuse-leap", "openSUSE Leap", "opensuse", "linux"},
    {"gcp", "windows-2022", "Windows Server 2022", "admin", "windows"},
    {"gcp", "windows-2019", "Windows Server 2019", "admin", "windows"},
    {"hetzner", "ubuntu-24.04", "Ubuntu 24.04 LTS", "root", "linux"},
    {"hetzner", "ubuntu-22.04", "Ubuntu 22.04 LTS", "root", "linux"},
    {"hetzner", "ubuntu-20.04", "Ubuntu 20.04 LTS", "root", "linux"},
    {"hetzner", "debian-12", "Debian 12", "root", "linux"},
    {"hetzner", "debian-11", "Debian 11", "root", "linux"},
    {"hetzner", "rocky-9", "Rocky Linux 9", "root", "linux"},
    {"hetzner", "rocky-8", "Rocky Linux 8", "root", "linux"},
    {"hetzner", "centos-stream-9", "CentOS Stream 9", "root", "linux"},
    {"hetzner", "fedora-39", "Fedora 39", "root", "linux"},
    {"hetzner", "alma-9", "AlmaLinux 9", "root", "linux"},
    {"aws", "ubuntu-24.04", "Ubuntu 24.04 LTS", "ubuntu", "linux"},
    {"aws", "ubuntu-22.04", "Ubuntu 22.04 LTS", "ubuntu", "linux"},
    {"aws", "ubuntu-20.04", "Ubuntu 20.04 LTS", "ubuntu", "linux"},
    {"aws", "debian-12", "Debian 12", "admin", "linux"},
    {"aws", "debian-11", "Debian 11", "admin", "linux"},
    {"aws", "amazon-linux-2023", "Amazon Linux 2023", "ec2-user", "linux"},
    {"aws", "amazon-linux-2", "Amazon Linux 2", "ec2-user", "linux"},
    {"aws", "rhel-9", "RHEL 9", "ec2-user", "linux"},
    {"aws", "rhel-8", "RHEL 8", "ec2-user", "linux"},
    {"aws", "centos-stream-9", "CentOS Stream 9", "centos", "linux"},
    {"aws", "rocky-9", "Rocky Linux 9", "rocky", "linux"},
    {"aws", "alma-9", "AlmaLinux 9", "ec2-user", "linux"},
    {"aws", "fedora", "Fedora", "fedora", "linux"},
    {"aws", "suse", "SUSE Linux", "ec2-user", "linux"},
    {"aws", "kali", "Kali Linux", "kali", "linux"},
    {"aws", "arch", "Arch Linux", "arch", "linux"},
    {"aws", "freebsd", "FreeBSD", "ec2-user", "bsd"},
    {"aws", "windows", "Windows Server", "Administrator", "windows"},
};
// The row count is checked at compile time, so adding or removing an image also means updating
// this number.
static_assert(std::size(kBuiltinImages) == 64);

struct Keyword {
  std::string_view keyword;
  const char* user;
};

// Checked in order and the first match wins. For example, "debian-12-windows-tools" yields "admin"
// because debian comes before windows. The keywords are lower case because the name is lowered
// before the search.
constexpr Keyword kUserKeywords[] = {
    {"ubuntu", "ubuntu"},   {"debian", "admin"},          {"centos", "centos"},   {"fedora", "fedora"},
    {"rhel", "ec2-user"},   {"red hat", "ec2-user"},      {"suse", "ec2-user"},   {"opensuse", "ec2-user"},
    {"amazon", "ec2-user"}, {"amzn", "ec2-user"},         {"al2023", "ec2-user"}, {"al2", "ec2-user"},
    {"arch", "arch"},       {"rocky", "rocky"},           {"alma", "ec2-user"},   {"freebsd", "ec2-user"},
    {"kali", "kali"},       {"windows", "Administrator"},
};

// A row with an existing (cloud, provider_id) pair gets its other three columns overwritten.
// SQLite accepts this conflict target only when the table has a unique key on those two columns.
constexpr const char* kUpsertImage =
    "INSERT INTO image_catalog (cloud, provider_id, display_name, ssh_user, os_family) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT(cloud, provider_id) DO UPDATE SET display_name = excluded.display_name, "
    "ssh_user = excluded.ssh_user, os_family = excluded.os_family";

// Compares both keys exactly; the tests expect "ubuntu2404" not to find "Ubuntu2404".
constexpr const char* kSelectImage =
    "SELECT cloud, provider_id, display_name, ssh_user, os_family FROM image_catalog "
    "WHERE cloud = ? AND provider_id = ?";

// "arch" inside the architecture tag "aarch64" does not name Arch Linux.
bool containsArch(std::string_view name) {
  // Every occurrence of "arch" is tried. For example, in "custom-aarch64-arch" the hit at 8 lies
  // inside aarch64 and the hit at 15 does not, so the result is true.
  for (std::size_t pos = name.find("arch"); pos != std::string_view::npos; pos = name.find("arch", pos + 1)) {
    // The pos >= 1 test keeps pos - 1 from wrapping, so "archlinux-aarch64" matches at 0.
    bool inAarch64 = pos >= 1 && name.substr(pos - 1, 7) == "aarch64";
    if (!inAarch64) return true;
  }
  return false;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is never
  // scanned again. For example, "Ubuntu2404" becomes "Ubuntu24.04".
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Empty pieces are kept: "-x-" gives "", "x", "" and an empty input gives one empty piece.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// The five columns as one comparable text (fields never hold a NUL).
std::string rowKey(std::string_view cloud, std::string_view id, std::string_view name, std::string_view user,
                   std::string_view family) {
  // The NUL after each field stops ("ab","c") and ("a","bc") from producing the same key.
  std::string k;
  for (std::string_view part : {cloud, id, name, user, family}) {
    k.append(part);
    k.push_back('\0');
  }
  return k;
}

}  // namespace

Status DB::SeedImageCatalog() {
  // The lock is exclusive, so no reader sees a half-seeded table.
  std::unique_lock lk(mu_);
  if (!conn_) return Fail("sql: database is closed");
  try {
    // One transaction: 64 separate commits would each wait for the disk.
    SQLite::Transaction tx(*conn_);
    // Returning here skips commit, so the Transaction destructor rolls back and no partial seed
    // stays in the table.
    if (auto st = seedLocked(); !st) return st;
    tx.commit();
  } catch (const std::exception& e) {
    // Errors from starting or committing the transaction come back without an image name.
    return Fail(Error(e.what()));
  }
  return {};
}

// Expects the caller to hold mu_ exclusively and to have checked conn_, as SeedImageCatalog does.
Status DB::seedLocked() {
  // Points at the image being written, so a failure can name it. It stays null when the failure
  // happens while reading the current rows or preparing the statement.
  const BuiltinImage* row = nullptr;
  try {
    // Rows that already hold the built-in values are left alone, so an ordinary start writes
    // nothing and does not wait for the disk.
    std::set<std::string> current;
    // All five columns go into each key, so a row with an edited value no longer matches and gets
    // rewritten. Rows whose os_family is NULL are left out of the set and are always rewritten.
    SQLite::Statement all(*conn_,
                          "SELECT cloud, provider_id, display_name, ssh_user, os_family FROM image_catalog "
                          "WHERE os_family IS NOT NULL");
    while (all.executeStep()) {
      current.insert(rowKey(all.getColumn(0).getString(), all.getColumn(1).getString(), all.getColumn(2).getString(),
                            all.getColumn(3).getString(), all.getColumn(4).getString()));
    }
    // The statement is prepared once and reused for every missing or changed image.
    SQLite::Statement q(*conn_, kUpsertImage);
    for (const auto& image : kBuiltinImages) {
      if (current.contains(rowKey(image.cloud, image.providerID, image.displayName, image.sshUser, image.osFamily))) {
        continue;
      }
      // Set before the binds, so an exception from bind or exec is reported against this image.
      row = &image;
      q.bind(1, image.cloud);
      q.bind(2, image.providerID);
      q.bind(3, image.displayName);
      q.bind(4, image.sshUser);
      q.bind(5, image.osFamily);
      q.exec();
      // SQLite needs the statement reset before it can run again with new bindings.
      q.reset();
    }
  } catch (const std::exception& e) {
    if (row == nullptr) return Fail(Error(e.what()));
    // This produces messages such as "failed to seed image gcp/rhel-9: refused", with the SQLite
    // text after the colon.
    return Wrapped(platform::Sprintf("failed to seed image %s/%s", row->cloud, row->providerID), Error(e.what()));
  }
  return {};
}

// Adds a row or overwrites the descriptive columns of an existing one, matching cloud and
// providerID exactly.
Status DB::UpsertImage(const std::string& cloud, const std::string& providerID, const std::string& displayName,
                       const std::string& sshUser, const std::string& osFamily) {
  std::unique_lock lk(mu_);
  if (!conn_) return Fail("sql: database is closed");
  try {
    SQLite::Statement q(*conn_, kUpsertImage);
    q.bind(1, cloud);
    q.bind(2, providerID);
    q.bind(3, displayName);
    q.bind(4, sshUser);
    q.bind(5, osFamily);
    q.exec();
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  return {};
}

Result<ImageCatalogEntry> DB::GetImageByProvider(const std::string& cloud, const std::string& providerID) {
  // A shared lock, so lookups can run at the same time as each other but not during a write.
  std::shared_lock lk(mu_);
  if (!conn_) return Fail("sql: database is closed");
  try {
    SQLite::Statement q(*conn_, kSelectImage);
    q.bind(1, cloud);
    q.bind(2, providerID);
    // Callers can tell a missing row from other failures by testing the error with Is(kNoRows).
    if (!q.executeStep()) return Fail("sql: no rows in result set", kNoRows);
    ImageCatalogEntry e;
    e.Cloud = q.getColumn(0).getString();
    e.ProviderID = q.getColumn(1).getString();
    e.DisplayName = q.getColumn(2).getString();
    e.SSHUser = q.getColumn(3).getString();
    e.OSFamily = q.getColumn(4).getString();  // NULL reads as empty
    return e;
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
}

Status DB::EnsureImageInCatalog(const std::string& cloud, const std::string& providerID, const ImageRules& rules) {
  // Any failed lookup leads to an insert attempt, not only kNoRows. An existing row is returned
  // before any write, so its values are never changed.
  if (GetImageByProvider(cloud, providerID)) return {};
  // Each step locks on its own; a second task racing here writes the same values again.
  return UpsertImage(cloud, providerID, InferDisplayName(cloud, providerID, rules),
                     InferSSHUserForCloud(cloud, providerID, rules), models::InferOSFamily(providerID));
}

std::string DB::InferSSHUserForCloud(const std::string& cloud, const std::string& image, const ImageRules& rules) {
  // An empty stored user counts as missing. For example, azure/Ubuntu2404 gives "azureuser" from
  // the seed, and an unknown image gives the rule's user or, with no rule, "root".
  if (auto user = GetImageSSHUser(cloud, image); user && !user->empty()) return *user;
  return rules.loginUser ? rules.loginUser(image) : "root";
}

std::string DB::InferDisplayName(const std::string& cloud, const std::string& image, const ImageRules& rules) {
  // An empty stored name counts as missing. With no displayName rule the image id itself is
  // returned.
  if (auto entry = GetImageByProvider(cloud, image); entry && !entry->DisplayName.empty()) return entry->DisplayName;
  return rules.displayName ? rules.displayName(image) : image;
}

std::string DisplayNameFromColonURN(const std::string& image) {
  // For example, "Canonical:ubuntu-24_04-lts:server:latest" gives "ubuntu-24_04-lts server". Ids
  // with fewer than three colon-separated parts, such as "a:b", fall through to formatImageAlias.
  if (image.find(':') != std::string::npos) {
    auto parts = split(image, ':');
    if (parts.size() >= 3) return parts[1] + " " + parts[2];
  }
  return formatImageAlias(image);
}

std::string DetectSSHUserFromImageName(const std::string& imageName) {
  // Lower-casing makes "Kali-Linux-2024.2" match "kali". An empty name, or one that matches no
  // keyword, gives "ec2-user".
  const std::string name = platform::Lower(imageName);
  for (const auto& [keyword, user] : kUserKeywords) {
    bool hit = keyword == "arch" ? containsArch(name) : name.find(keyword) != std::string::npos;
    if (hit) return user;
  }
  return "ec2-user";
}

std::string formatImageAlias(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A space goes before each ASCII capital after the first character and digits are left alone,
    // so "Win2022Datacenter" becomes "Win2022 Datacenter".
    if (i > 0 && text[i] >= 'A' && text[i] <= 'Z') out.push_back(' ');
    out.push_back(text[i]);
  }
  // Versions are rewritten only when Ubuntu or Debian appears with that exact case.
  // "Win2004Server" keeps 2004, while "Ubuntu2404" becomes "Ubuntu24.04".
  if (out.find("Ubuntu") != std::string::npos || out.find("Debian") != std::string::npos) {
    replaceAll(out, "2404", "24.04");
    replaceAll(out, "2204", "22.04");
    replaceAll(out, "2004", "20.04");
  }
  return out;
}

std::string formatImageFamily(const std::string& text) {
  auto parts = split(text, '-');
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    std::string& p = parts[i];
    // Casting to unsigned char keeps toupper defined for bytes above 127. Only the first character
    // of each piece changes, so "ubuntu-2404-lts-amd64" becomes "Ubuntu 2404 Lts Amd64".
    if (!p.empty()) p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    out += p;
  }
  return out;
}

}  // namespace tarnwig::db
