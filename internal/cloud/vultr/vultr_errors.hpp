// The Vultr tool's failures, classified and turned into fixed user texts. Pure functions
// of the error text (and, for the user text, the web console address and the log folder).
#pragma once

#include <string>
#include <string_view>

namespace tarnwig::cloud {

// The web console address of the account texts.
inline constexpr const char* kVultrConsoleURL = "https://my.vultr.com";

struct VultrError {
  std::string Code = "unknown";  // "not_found", "invalid_os", "auth_failed", ...
  std::string Message;           // the text, or the "error" member of the tool's JSON answer in it
};

VultrError ParseVultrError(std::string_view text);

// The user text of a failure: the kind's fixed text (the cleaned message for "unknown"),
// then "\n\nSee <logDir> for details".
std::string FormatVultrUserFriendlyError(std::string_view text, std::string_view consoleURL,
                                         std::string_view logDir);
// The same with kVultrConsoleURL and the activity log's folder.
std::string FormatVultrUserFriendlyError(std::string_view text);

}  // namespace tarnwig::cloud
