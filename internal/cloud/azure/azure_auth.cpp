// Sign-in, the subscription it works in and the user's key.
#include <mutex>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/args.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/azure/azure_parse.hpp"

namespace tarnwig::cloud {

// Signs the user in through az's device-code flow on the console, reads and switches the active
// subscription, and keeps the user's public key for CreateBox. A successful sign-in resets the
// remembered probe answer, so the next IsAuthenticated asks the tool again. Switching to a
// different subscription id clears the cached resource-group marks under the write lock, because a
// mark is only meaningful within one subscription.
Status AzureProvider::Authenticate() {
  console_.Print("\n[*] Launching Azure CLI login (device code flow)...\n");
  console_.Print("[*] Follow the instructions below to authenticate.\n");
  auto status = console_.RunInteractive({"az", "login", "--use-device-code"}, {});
  if (!status) return Wrapped("azure login failed", status.error());
  // The login can run and still exit non-zero; that exit code is turned into an error tagged
  // "exit", and the probe answer is left as it was.
  if (*status != 0) return Wrapped("azure login failed", Error(fmt::format("exit status {}", *status), "exit"));
  authenticated_.Reset();
  console_.Print("[+] Login successful!\n");
  return {};
}

Result<AzureSubscription> AzureProvider::GetCurrentSubscription() {
  // The console and the log-in wait for it.
  CommandOutput r = runner_->RunWithin({"account", "show", "-o", "json"}, ShortCallLimit());
  if (!r.ok()) return Wrapped("failed to get current subscription", *r.error);
  auto sub = azure::ParseSubscription(r.output);
  if (!sub) return Wrapped("failed to parse subscription", sub.error());
  return sub;
}

Status AzureProvider::SetSubscription(const std::string& id) {
  // The id is passed to az as an argument, so a value SafeArgValue refuses fails before anything
  // runs.
  if (!SafeArgValue(id)) return Fail(platform::Sprintf("invalid subscription id '%s'", id), "invalid_argument");
  CommandOutput r = runner_->Run({"account", "set", "--subscription", id});
  if (!r.ok()) return Wrapped("failed to set subscription", *r.error);
  std::unique_lock lock(cacheMu_);
  // Group names are only unique within a subscription.
  if (subscriptionID_ != id) cache_.groupMarks.clear();
  subscriptionID_ = id;
  return {};
}

std::string AzureProvider::SubscriptionID() const {
  std::shared_lock lock(cacheMu_);
  return subscriptionID_;
}

void AzureProvider::SetSSHKey(const std::string& publicKey) { sshPublicKey_ = publicKey; }

}  // namespace tarnwig::cloud
