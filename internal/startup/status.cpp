/*
 * Turns provider slots into statuses: checkSlot looks the slot's tool up through the given finder,
 * then probes the sign-in, and asks for a detail only once signed in. checkSlots runs it over
 * every slot in order, and recheckSlots reruns it only for the slots flagged in a change mask.
 */
#include "internal/startup/status.hpp"

#include "internal/platform/process.hpp"
#include "internal/startup/text.hpp"

namespace tarnwig::startup {

bool FindToolOnPath(const std::string& tool) { return platform::LookPath(tool).has_value(); }

ProviderStatus checkSlot(const ProviderSlot& slot, const ToolFinder& found) {
  ProviderStatus st;
  st.Name = slot.name;
  // An absent slot yields a status with only its name set and every flag false.
  if (!slot.present) return st;
  if (!found(slot.tool)) {
    st.NeedsInstall = true;
    return st;
  }
  st.Installed = true;
  // An empty probe counts as not signed in, so the status asks for a sign-in.
  bool signedIn = slot.probe && slot.probe();
  st.Configured = st.Online = signedIn;
  st.NeedsAuth = !signedIn;
  if (signedIn && slot.detail) {
    if (auto d = slot.detail(); d && !d->empty()) {
      // The detail is chosen by others (a subscription name, a project): clean it first.
      std::string clean = SanitizeForConsole(*d);
      st.Detail = slot.shortenDetail ? ShortenBytes(clean, 20, 17) : clean;
    }
  }
  return st;
}

ProviderStatuses checkSlots(const ProviderSlots& slots, const ToolFinder& found) {
  ProviderStatuses out;
  for (const auto& slot : slots) out.push_back(checkSlot(slot, found));
  return out;
}

ProviderStatuses recheckSlots(const ProviderSlots& slots, ProviderStatuses statuses, const std::vector<bool>& changed,
                              const ToolFinder& found) {
  // The statuses are sized to the slots; a slot past the end of `changed` is always rechecked, so
  // a short or empty mask rechecks it.
  statuses.resize(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i >= changed.size() || changed[i]) statuses[i] = checkSlot(slots[i], found);
  }
  return statuses;
}

}  // namespace tarnwig::startup
