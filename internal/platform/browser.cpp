#include "internal/platform/browser.hpp"

#include "internal/platform/process.hpp"

namespace tarnwig::platform {

void OpenBrowser(const std::string& url) {
  // The address is a single argument vector entry, never shell text.
  (void)StartDetached({"xdg-open", url});
}

}  // namespace tarnwig::platform
