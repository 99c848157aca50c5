// Provider checks of the console start-up: one slot per provider (AWS, Azure, GCP,
// Hetzner, Vultr, in that order) holding its fixed texts and the operations of its cloud's
// binding, and the check that turns a slot into a ProviderStatus. A check writes nothing to
// the console; slots are built once and only read afterwards, so checks of different
// slots may run at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cloud/adapters.hpp"
#include "internal/platform/error.hpp"
#include "internal/startup/settings.hpp"

namespace tarnwig::startup {

struct ProviderStatus {
  std::string Name;
  bool Installed = false;
  bool Configured = false;
  bool Online = false;
  bool NeedsAuth = false;
  bool NeedsInstall = false;
  std::string Detail;  // already cleaned for the console

  bool operator==(const ProviderStatus&) const = default;
};

struct ProviderSlot {
  std::string name;            // "Amazon Cloud"
  std::string tool;            // looked up on PATH
  std::string doneText;        // the spinner's text when the check is done
  bool shortenDetail = false;  // details over 20 bytes become 17 bytes and "..."

  std::string skipKey;       // the settings switch that stops the install offer
  std::string infoLine;      // "AWS CLI not installed"
  std::string promptName;    // "AWS"
  std::string progressLine;  // "\n  Installing AWS CLI..."
  std::string successLine;   // "AWS CLI installed"

  // Adapter operations; all empty when the adapter is absent.
  bool present = false;
  std::function<bool()> probe;
  std::function<Result<std::string>()> detail;  // may be empty
  std::function<Status()> authenticate;
  std::function<void()> afterAuthenticate;  // may be empty: runs after a successful sign-in
  // The tool installer; needs no adapter.
  std::function<Status()> install;
};

// One slot per cloud, in the profiles' order (AWS, Azure, GCP, Hetzner, Vultr).
using ProviderSlots = std::vector<ProviderSlot>;
using ProviderStatuses = std::vector<ProviderStatus>;

// True when the tool is an executable on PATH.
using ToolFinder = std::function<bool(const std::string& tool)>;
bool FindToolOnPath(const std::string& tool);

// One provider's check: tool look-up, sign-in probe, detail (only when signed in).
ProviderStatus checkSlot(const ProviderSlot& slot, const ToolFinder& found);
// The five checks one after another, results in slot order.
ProviderStatuses checkSlots(const ProviderSlots& slots, const ToolFinder& found);
// The checks again, one after another, of the slots marked in `changed`; the others keep
// their status in `statuses` (slot order), as nothing since changed their answers.
ProviderStatuses recheckSlots(const ProviderSlots& slots, ProviderStatuses statuses, const std::vector<bool>& changed,
                              const ToolFinder& found);

// The slots of the five adapters (any may be null) with their installers.
ProviderSlots MakeProviderSlots(const cloud::Bindings& bindings);

// The five checks one after another, in slot order.
ProviderStatuses CheckProviders(const cloud::Bindings& bindings);

}  // namespace tarnwig::startup
