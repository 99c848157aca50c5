/*
 * Launches one EC2 instance through the aws command-line tool that runner_ runs, after preparing
 * what run-instances needs. CreateBox checks its inputs and resolves an image name to an AMI ID
 * through the image cache, swapping in an image of the instance's architecture when one exists.
 * Only then does it call EnsureKeyPair and EnsureSecurityGroup, which may create resources.
 * EnsureKeyPair records the chosen pair in sshKeyName_ and hands any newly created private key to
 * SavePrivateKey. cacheMu_ guards the image cache, sshPublicKey_ and sshKeyName_.
 */
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_internal.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/script_file.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/temp_file.hpp"
#include "internal/ssh/keys.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {


namespace {

// Allows only lowercase letters, digits, dots and hyphens, with no leading hyphen: "t3.micro"
// passes, while "T3.micro", "" and "-x" fail.
bool LooksLikeType(const std::string& t) {
  return !t.empty() && t.front() != '-' && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// Key pairs belong to one region: a second region's key must never replace the first's,
// the only copy of every earlier box's private key.
[[nodiscard]] Result<std::string> SavePrivateKey(const std::string& region, const std::string& material) {
  // Whitespace-only output counts as no key, so no empty key file is written.
  if (platform::Trim(material).empty()) return Fail("the tool printed no key material");
  auto dir = configdir::EnsureConfigDir();
  if (!dir) return Fail(dir.error());
  // Up to 100 names are tried in order: kAWSPrivateKeyFile, then "tarnwig-aws-<region>.pem", then
  // the "-2" to "-99" variants, such as "tarnwig-aws-eu-west-1-2.pem".
  std::vector<std::string> names = {kAWSPrivateKeyFile};
  const std::string base = "tarnwig-aws-" + region;
  names.push_back(base + ".pem");
  for (int i = 2; i <= 99; ++i) names.push_back(fmt::format("{}-{}.pem", base, i));
  for (const auto& name : names) {
    auto path = *dir / name;
    // CreateNewFile never replaces a file. A taken name yields kFileExists and the next name is
    // tried, while any other error ends the search.
    auto ok = platform::CreateNewFile(path, material, 0600);
    if (ok) return path.string();
    if (!ok.error().Is(platform::kFileExists)) return Fail(ok.error());
  }
  return Fail("no free key file name in " + dir->string());
}

}  // namespace

// The second parameter is unused. All input checks, ValidateImage included, run before
// EnsureKeyPair and EnsureSecurityGroup, so a rejected request creates nothing.
Status AWSProvider::CreateBox(const std::string& name, const std::string&, const std::string& region,
                              const std::string& size, const std::string& image, const std::string& script,
                              const std::vector<int>& ports) {
  aws::Log(fmt::sprintf("CreateBox starting: name=%s, region=%s, type=%s, image=%s, hasScript=%s, ports=%s", name,
                        region, size, image, script.empty() ? "false" : "true", PortList(ports)));
  if (!aws::LooksLikeRegion(region)) return Fail("invalid region '" + region + "'");
  if (!LooksLikeType(size)) return Fail("invalid instance type '" + size + "'");
  if (image.empty() || image.front() == '-') return Fail("invalid image '" + image + "'");
  for (int p : ports) {
    if (p < 1 || p > 65535) return Fail(fmt::format("invalid port {}", p));
  }
  const bool arm = aws::IsARMType(size);
  aws::Log(fmt::sprintf("Instance type %s isARM=%s", size, arm ? "true" : "false"));

  std::string img = image;
  // Without the "ami-" prefix the value is an image name. GetImages fills the per-region cache
  // that is read next, and its own result is ignored. An image with no recorded architecture
  // counts as x86_64.
  if (!aws::IsAMI(img)) {
    (void)GetImages(region);
    std::string arch;
    {
      std::shared_lock lock(cacheMu_);
      if (auto m = cache_.imageArch.find(region); m != cache_.imageArch.end()) {
        if (auto it = m->second.find(img); it != m->second.end()) arch = it->second;
      }
    }
    if (arch.empty()) arch = "x86_64";
    // On a mismatch, such as an arm64 type with an x86_64 image, findEquivalentImage is asked for
    // the wanted architecture. If it finds none, the image is kept and the later checks decide.
    if (arm != (arch == "arm64")) {
      const char* want = arm ? "arm64" : "x86_64";
      if (std::string twin = findEquivalentImage(img, want); !twin.empty()) {
        aws::Log(fmt::sprintf("Auto-correcting image: %s -> %s (need %s)", img, twin, want));
        img = twin;
      }
    }
    std::shared_lock lock(cacheMu_);
    if (auto m = cache_.imageAMIs.find(region); m != cache_.imageAMIs.end()) {
      if (auto it = m->second.find(img); it != m->second.end()) {
        aws::Log(fmt::sprintf("Resolved '%s' to %s", img, it->second));
        img = it->second;
      }
    }
  }
  // Only ARM types are checked here. A failed lookup is only logged, while a confirmed non-arm64
  // AMI stops the call.
  if (aws::IsAMI(img) && arm) {
    auto arch = GetAMIArchitecture(img, region);
    if (!arch) {
      aws::Log(fmt::sprintf("Warning: failed to validate AMI architecture: %s", arch.error().what()));
    } else if (*arch != "arm64") {
      return Fail(fmt::sprintf("architecture mismatch: instance %s requires arm64, but AMI %s is %s", size, img, *arch));
    } else {
      aws::Log(fmt::sprintf("Validated architecture: %s matches instance %s", *arch, size));
    }
  }
  if (auto ok = ValidateImage(img, region); !ok) {
    aws::Log(fmt::sprintf("Image validation failed: %s", ok.error().what()));
    return Wrapped("image validation failed", ok.error());
  }
  auto keyName = EnsureKeyPair(region);
  if (!keyName) return Fail(keyName.error());
  auto group = EnsureSecurityGroup(region, ports);
  if (!group) return Fail(group.error());

  std::vector<std::string> args = {"ec2",         "run-instances", "--image-id",           img,
                                   "--instance-type", size,        "--key-name",           *keyName,
                                   "--security-group-ids", *group, "--region",             region,
                                   "--count",     "1",             "--tag-specifications", aws::TagSpecificationsJSON(name),
                                   "--output",    "json"};
  std::optional<TempScriptFile> scriptFile;
  if (!script.empty()) {
    auto file = TempScriptFile::Create(script);
    if (!file) return Fail(file.error());
    scriptFile.emplace(std::move(*file));
    args.insert(args.end(), {"--user-data", "file://" + scriptFile->path()});
  }
  aws::Log("Starting ec2 run-instances...");
  CommandOutput r = runner_->Run(args);
  if (!r.ok()) {
    aws::Log(fmt::sprintf("ec2 run-instances FAILED: %s", r.error->what()));
    return Wrapped("failed to create instance", *r.error);
  }
  // The ID is only logged: output that cannot be parsed still counts as success once the command
  // succeeded.
  if (std::string id = aws::ParseFirstInstanceID(r.output); !id.empty()) {
    aws::Log(fmt::sprintf("Instance created: %s", id));
  }
  aws::Log(fmt::sprintf("CreateBox success: %s", name));
  return {};
}

// Tries four steps in order. First, the fixed name kAWSKeyPairName when its key matches the
// user's. Second, that name suffixed with the first 8 hex characters of the user key's
// fingerprint. Third, importing the user key. Last, create-key-pair, with the private key saved
// locally. Any failed describe counts as the pair being absent.
Result<std::string> AWSProvider::EnsureKeyPair(const std::string& region) {
  if (!aws::LooksLikeRegion(region)) return Fail("invalid region '" + region + "'");
  std::string userKey;
  {
    std::shared_lock lock(cacheMu_);
    userKey = sshPublicKey_;
  }
  // An empty normalized key means the user has no key; an existing pair of the fixed name is then
  // taken as it is.
  const std::string mine = ssh::NormalizePublicKey(userKey);
  auto use = [&](const std::string& n) -> Result<std::string> {
    std::unique_lock lock(cacheMu_);
    sshKeyName_ = n;
    return n;
  };
  auto describe = [&](const std::string& n) {
    return runner_->Run(
        {"ec2", "describe-key-pairs", "--key-names", n, "--include-public-key", "--region", region, "--output", "json"});
  };
  auto import = [&](const std::string& n) -> Status {
    aws::Log(fmt::sprintf("Importing SSH key as %s", n));
    auto file = platform::TempFile::Create("tarnwig-pubkey-*.pub", std::string(platform::Trim(userKey)) + "\n");
    if (!file) {
      aws::Log(fmt::sprintf("Failed to create temp file for key: %s", file.error().what()));
      return Fail(file.error());
    }
    CommandOutput r = runner_->Run({"ec2", "import-key-pair", "--key-name", n, "--public-key-material",
                                    "fileb://" + file->path(), "--region", region});
    if (!r.ok()) {
      aws::Log(fmt::sprintf("Failed to import key pair: %s", r.error->what()));
      return Fail(*r.error);
    }
    return {};
  };

  const std::string name = kAWSKeyPairName;
  aws::Log(fmt::sprintf("EnsureKeyPair: checking %s in region %s", name, region));
  if (CommandOutput r = describe(name); r.ok()) {
    auto theirs = aws::ParseKeyPairPublicKey(r.output);
    // The name alone proves nothing: a pair made elsewhere holds a key this user lacks.
    if (mine.empty() || (theirs && ssh::NormalizePublicKey(*theirs) == mine)) {
      aws::Log(fmt::sprintf("Key pair %s already exists in %s", name, region));
      return use(name);
    }
    const std::string alt = name + "-" + ssh::PublicKeyFingerprintHex(userKey).substr(0, 8);
    aws::Log(fmt::sprintf("Key pair %s holds another key; using %s", name, alt));
    if (CommandOutput a = describe(alt); a.ok()) {
      auto key = aws::ParseKeyPairPublicKey(a.output);
      if (key && ssh::NormalizePublicKey(*key) == mine) return use(alt);
      // An existing alternate pair holding another key is an error; it is never replaced.
      return Fail(fmt::sprintf("key pair %s in %s holds another key", alt, region));
    }
    if (auto ok = import(alt); !ok) return Wrapped("failed to import key pair", ok.error());
    return use(alt);
  }
  // With a user key, importing it under the fixed name comes first. If that import fails, or there
  // is no user key, a new pair is created.
  if (!mine.empty() && import(name)) return use(name);

  aws::Log(fmt::sprintf("Creating new key pair %s", name));
  CommandOutput r = runner_->Run(
      {"ec2", "create-key-pair", "--key-name", name, "--region", region, "--query", "KeyMaterial", "--output", "text"});
  if (!r.ok()) return Wrapped("failed to create key pair", *r.error);
  auto saved = SavePrivateKey(region, r.output);
  if (!saved) {
    // A pair whose private key exists nowhere would serve every later box of the region.
    (void)runner_->Run({"ec2", "delete-key-pair", "--key-name", name, "--region", region});
    return Wrapped("failed to save private key", saved.error());
  }
  aws::Log(fmt::sprintf("Saved private key to %s", *saved));
  return use(name);
}

Result<std::string> AWSProvider::EnsureSecurityGroup(const std::string& region, const std::vector<int>& ports) {
  auto open = [&](const std::string& id, int port) {
    (void)runner_->Run({"ec2", "authorize-security-group-ingress", "--group-id", id, "--protocol", "tcp", "--port",
                        std::to_string(port), "--cidr", "0.0.0.0/0", "--region", region});
  };
  CommandOutput r = runner_->Run(
      {"ec2", "describe-security-groups", "--group-names", kAWSSecurityGroup, "--region", region, "--output", "json"});
  if (r.ok()) {
    if (auto id = aws::ParseFirstGroupID(r.output); id && aws::LooksLikeID(*id, "sg-")) {
      for (int p : ports) open(*id, p);
      return *id;
    }
  }
  aws::Log(fmt::sprintf("Creating security group %s", kAWSSecurityGroup));
  CommandOutput c = runner_->Run({"ec2", "create-security-group", "--group-name", kAWSSecurityGroup, "--description",
                                  kAWSSecurityGroupDescription, "--region", region, "--output", "json"});
  if (!c.ok()) return Wrapped("failed to create security group", *c.error);
  auto id = aws::ParseCreatedGroupID(c.output);
  if (!id) return Wrapped("failed to parse security group", id.error());
  if (!aws::LooksLikeID(*id, "sg-")) return Fail("failed to parse security group: not a group id '" + *id + "'");
  open(*id, 22);
  for (int p : ports) open(*id, p);
  return *id;
}

}  // namespace tarnwig::cloud
