#include <mutex>

#include <fmt/printf.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/cloud/hetzner/hetzner_parse.hpp"
#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/ssh_key_name.hpp"
#include "internal/ssh/keys.hpp"
#include "internal/platform/outside_text.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud {

Status HetznerProvider::Authenticate() {
  Console& c = console_;
  c.Print("\n[*] Hetzner Cloud authentication required\n");
  c.Print("[*] You need an API token from the Hetzner Cloud Console\n");
  c.Print("\nWould you like to open the Hetzner Console to create a token? (y/n)\n");
  std::string answer = platform::FirstWord(c.ReadLine());
  if (answer == "y" || answer == "Y") {
    c.Print(platform::Sprintf("\n[*] Opening %s in your browser...\n\n", kHetznerConsoleURL));
    c.Print("[*] Navigate to your project → Security → API Tokens → Generate API Token\n");
    c.Print("[*] Give it a name (e.g., 'tarnwig') and select 'Read & Write' permissions\n");
    c.OpenBrowser(kHetznerConsoleURL);
    c.Print("\nPress Enter when you have your API token ready...\n");
    (void)c.ReadLine();
  }
  c.Print("\nEnter a name for this context (e.g., 'myproject') [default]:\n");
  std::string name = platform::FirstWord(c.ReadLine());
  if (name.empty()) name = "default";
  // The name is an argument of `hcloud context create`; one starting with "-" would be an option.
  if (name.front() == '-') return Fail("invalid context name '" + name + "'");
  c.Print("\nPaste your Hetzner API token:\n");
  std::string token = platform::FirstWord(c.ReadSecret());
  if (token.empty()) return Fail("no token provided");

  // The token goes on stdin (older hcloud reads it there) and in this child's environment
  // (newer hcloud takes HCLOUD_TOKEN); never on the command line or in a log.
  const std::vector<std::string> argv = {"hcloud", "context", "create", name};
  auto run = c.Run({.argv = argv, .stdinData = token + "\n", .extraEnv = {{"HCLOUD_TOKEN", token}}});
  if (!run) return Wrapped("failed to create context", run.error());
  const std::string said = run->combined();
  c.Print(platform::SanitizeLinesForConsole(said));
  if (!run->ok()) {
    if (said.find("interactive") == std::string::npos) {
      return Wrapped("failed to create context", platform::ExitError(*run));
    }
    // Some versions insist on a terminal: let the tool ask for the token itself.
    c.Print("\n[*] hcloud asks for the token itself: paste it again at its prompt.\n");
    auto status = c.RunInteractive(argv, {});
    if (!status) return Wrapped("failed to create context", status.error());
    if (*status != 0) {
      return Wrapped("failed to create context", Error(fmt::format("exit status {}", *status), "exit"));
    }
  }
  available_.Reset();
  c.Print("\n[✓] Hetzner Cloud configured successfully!\n");
  return {};
}

Status HetznerProvider::EnsureSSHKey(const std::string& name, const std::string& publicKey) {
  std::vector<hetzner::SSHKey> keys;
  // This runs on the console before the UI starts: a hung tool must not stop the program.
  if (CommandOutput r = runner_->RunWithin({"ssh-key", "list", "-o", "json"}, ShortCallLimit()); r.ok()) {
    if (auto parsed = hetzner::ParseSSHKeys(r.output)) keys = std::move(*parsed);
  } else if (r.error->Is("timeout")) {
    // Without the list a create may well hang the same way, or add the key twice.
    ProviderLog("HETZNER",
                platform::Sprintf("SSH key list: no answer within %d s, key not registered", ShortCallLimit().count()));
    return Wrapped("failed to register SSH key", *r.error);
  }
  auto use = [&](const std::string& n) {
    std::unique_lock lock(cacheMu_);
    sshKeyName_ = n;
  };
  // The same key under any name is the one to use: a name alone may belong to another
  // machine's key, and boxes made with that one cannot be logged in to.
  if (const auto* same = SameKey(keys, publicKey)) {
    use(same->name);
    ProviderLog("HETZNER", platform::Sprintf("SSH key '%s' already registered", same->name));
    return {};
  }
  auto named = NameToRegister(keys, name, publicKey);
  if (!named) return Wrapped("failed to register SSH key", named.error());
  const std::string target = *named;
  if (target != name) {
    ProviderLog("HETZNER", platform::Sprintf("SSH key name '%s' holds another key; using '%s'", name, target));
  }
  ProviderLog("HETZNER", platform::Sprintf("Registering SSH key '%s'", target));
  CommandOutput r = runner_->RunWithin(
      {"ssh-key", "create", "--name", target, "--public-key", std::string(platform::Trim(publicKey))},
      ShortCallLimit());
  if (!r.ok()) return Wrapped("failed to register SSH key", *r.error);
  use(target);
  ProviderLog("HETZNER", platform::Sprintf("SSH key '%s' registered successfully", target));
  return {};
}

std::string HetznerProvider::SSHKeyName() const {
  std::shared_lock lock(cacheMu_);
  return sshKeyName_;
}

}  // namespace tarnwig::cloud
