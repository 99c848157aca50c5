// Opening an address in the user's browser. Nothing waits for the browser.
#pragma once

#include <string>

namespace tarnwig::platform {

// Starts the desktop's URL opener (xdg-open) detached; a failure to start is ignored.
void OpenBrowser(const std::string& url);

}  // namespace tarnwig::platform
