#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <mutex>
#include <sstream>

#include "internal/platform/format.hpp"
#include "internal/cloud/ssh_key_name.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/vultr/vultr_internal.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/strings.hpp"
#include "internal/ssh/keys.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;
using vultr::Log;

// Every run of the adapter's runner with the short limit.
class ShortRunner : public CommandRunner {
 public:
  explicit ShortRunner(CommandRunner& inner) : inner_(inner) {}
  CommandOutput Run(const std::vector<std::string>& args) override { return inner_.RunWithin(args, ShortCallLimit()); }

 private:
  CommandRunner& inner_;
};

// A file as it was before the sign-in touched it, so a rejected key can be undone exactly.
struct FileSnapshot {
  bool existed = false;
  std::string text;
  unsigned mode = 0600;

  static FileSnapshot Take(const fs::path& path) {
    FileSnapshot s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    std::ifstream in(path, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    s.existed = true;
    s.text = b.str();
    s.mode = st.st_mode & 07777;
    return s;
  }

  Status Restore(const fs::path& path) const {
    if (existed) return platform::ReplaceFile(path, text, mode);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return Fail(ec.message());
    return {};
  }
};

}  // namespace

Status VultrProvider::Authenticate() {
  Console& c = console_;
  c.Print("\n[*] Vultr authentication required\n");
  c.Print("[*] You need an API key from the Vultr control panel\n");
  c.Print("\nWould you like to open the Vultr API settings page? (y/n)\n");
  std::string answer = platform::FirstWord(c.ReadLine());
  if (answer == "y" || answer == "Y") {
    c.Print(platform::Sprintf("\n[*] Opening %s in your browser...\n\n", options_.apiSettingsURL));
    c.Print("[*] Click 'Enable API' if not already enabled, then copy your API key\n");
    c.OpenBrowser(options_.apiSettingsURL);
    c.Print("\nPress Enter when you have your API key ready...\n");
    (void)c.ReadLine();
  }
  c.Print("\nPaste your Vultr API key:\n");
  const std::string key = platform::FirstWord(c.ReadSecret());
  if (key.empty()) return Fail("no API key provided");

  auto path = vultrToolConfigPath();
  if (!path) return Wrapped("failed to get home directory", path.error());
  // Tools up to 3.8 prefer the file's key to the environment: the file holds the pasted key
  // while it is checked, and gets its old content back when the key is refused.
  const FileSnapshot before = FileSnapshot::Take(*path);
  // The tool reads this file: what it answered before the key changed no longer holds.
  ToolChange change("vultr-cli");
  if (auto ok = writeVultrYAMLKey(*path, key); !ok) return Wrapped("failed to write config file", ok.error());

  const std::vector<std::string> check = {"account", "info"};
  auto* keyed = dynamic_cast<VultrKeyedRunner*>(runner_.get());
  CommandOutput r = keyed ? keyed->RunWithAPIKey(check, key) : runner_->Run(check);
  if (!r.ok()) {
    if (auto undone = before.Restore(*path); !undone) {
      Log(platform::Sprintf("Failed to remove invalid config %s: %s", path->string(), undone.error().what()));
    }
    return Wrapped("API key validation failed", *r.error);
  }
  if (auto ok = backupVultrAPIKey(key); ok) {
    Log("Vultr API key backed up to config dir");
  } else {
    Log(platform::Sprintf("Failed to backup Vultr API key: %s", ok.error().what()));
  }
  available_.Reset();
  authenticated_.Reset();
  c.Print("\n[✓] Vultr configured successfully!\n");
  if (const char* env = std::getenv("VULTR_API_KEY");
      env && platform::Trim(env) != key && !platform::Trim(env).empty()) {
    c.Print("[!] VULTR_API_KEY is set in this environment and overrides the saved key\n");
  }
  return {};
}

Status VultrProvider::EnsureSSHKey(const std::string& name, const std::string& publicKey) {
  // This runs on the console before the UI starts: a hung tool must not stop the program.
  ShortRunner limited(*runner_);
  auto listed = [&] {
    return vultr::ListAll<vultr::SSHKey>(limited, {"ssh-key", "list", "--output", "json"}, vultr::ParseSSHKeys,
                                         "failed to list SSH keys", "failed to parse SSH keys");
  };
  auto use = [&](const std::string& id, const std::string& n) {
    std::unique_lock lock(cacheMu_);
    sshKeyID_ = id;
    sshKeyName_ = n;
  };
  auto first = listed();
  if (!first && first.error().Is("timeout")) {
    // Without the list a create may well hang the same way, or add the key twice.
    Log(platform::Sprintf("SSH key list: no answer within %d s, key not registered", ShortCallLimit().count()));
    return Wrapped("failed to register SSH key", first.error());
  }
  const std::vector<vultr::SSHKey> keys = first ? std::move(*first) : std::vector<vultr::SSHKey>{};
  // The same key under any name is the one to use: a name alone may belong to another
  // machine's key, and boxes made with that one cannot be logged in to.
  // A key without an id cannot be named when creating a box.
  std::vector<vultr::SSHKey> usable;
  std::copy_if(keys.begin(), keys.end(), std::back_inserter(usable), [](const auto& k) { return !k.id.empty(); });
  if (const auto* same = SameKey(usable, publicKey)) {
    use(same->id, same->name);
    Log(platform::Sprintf("SSH key '%s' already registered (ID: %s)", same->name, same->id));
    return {};
  }
  auto named = NameToRegister(keys, name, publicKey);
  if (!named) return Wrapped("failed to register SSH key", named.error());
  const std::string target = *named;
  if (target != name) Log(platform::Sprintf("SSH key name '%s' holds another key; using '%s'", name, target));
  Log(platform::Sprintf("Registering SSH key '%s'", target));
  CommandOutput r = limited.Run(
      {"ssh-key", "create", "--name", target, "--key", std::string(platform::Trim(publicKey)), "--output", "json"});
  if (!r.ok()) return Wrapped("failed to register SSH key", *r.error);
  std::string id;
  if (auto created = vultr::ParseCreatedID(r.output, "ssh_key")) id = *created;
  if (id.empty()) {
    // The key is registered; find its id by the name it was given.
    if (auto again = listed()) {
      for (const auto& k : *again) {
        if (k.name == target) id = k.id;
      }
    }
  }
  if (id.empty()) id = SSHKeyID();
  use(id, target);
  Log(platform::Sprintf("SSH key '%s' registered successfully (ID: %s)", target, id));
  return {};
}

std::string VultrProvider::SSHKeyID() const {
  std::shared_lock lock(cacheMu_);
  return sshKeyID_;
}

std::string VultrProvider::SSHKeyName() const {
  std::shared_lock lock(cacheMu_);
  return sshKeyName_;
}

}  // namespace tarnwig::cloud
