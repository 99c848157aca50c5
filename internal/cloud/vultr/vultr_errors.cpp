/*
 * Turns a vultr-cli failure text into a short message for the user. ParseVultrError takes the
 * "error" member from the JSON between the first '{' and the last '}', undoing Go-style quoting
 * when the first read fails. It then sets a code from keyword tests on the lower-cased message, in
 * a fixed order. FormatVultrUserFriendlyError maps each code to a fixed text, or shows the cleaned
 * message when no code matched, and always appends the log folder.
 */
#include "internal/cloud/vultr/vultr_errors.hpp"

#include <string.h>

#include <nlohmann/json.hpp>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/json_values.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

// Substring test; memmem keeps a large message to one fast pass per word.
bool Has(const std::string& s, std::string_view w) { return ::memmem(s.data(), s.size(), w.data(), w.size()) != nullptr; }

// ASCII lower case without a locale look-up per byte (messages can be large).
std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A–Z change, so bytes from 0x80 up are untouched and UTF-8 text stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The "error" member of a JSON object text; "" when it does not read.
std::string ErrorMember(std::string_view span) {
  // Parsing without exceptions marks a bad text as discarded, so broken JSON yields "" instead of
  // throwing.
  auto j = nlohmann::json::parse(span.begin(), span.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return {};
  return tarnwig::cloud::json::Str(j, "error");
}

// A retried call ends as `gave up after 4 attempts, last error: "<body>"` with the body
// quoted Go-style; undo the quoting of \" and \\ so the body reads.
std::string Unquote(std::string_view span) {
  std::string out;
  out.reserve(span.size());
  for (size_t i = 0; i < span.size(); ++i) {
    if (span[i] == '\\' && i + 1 < span.size() && (span[i + 1] == '"' || span[i + 1] == '\\')) ++i;
    out += span[i];
  }
  return out;
}

std::string_view DropPrefixFold(std::string_view s, std::string_view prefix) {
  // The prefix is compared without regard to case. When it does not match, s comes back unchanged,
  // and Cleaned detects this by comparing sizes.
  if (s.size() >= prefix.size() && platform::EqualFold(s.substr(0, prefix.size()), prefix)) {
    return s.substr(prefix.size());
  }
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  return s;
}

std::string Cleaned(std::string_view message) {
  std::string_view m = message;
  // Example: "Error: error creating instance: bad plan" loses "Error:" and then "error creating
  // instance:", leaving "bad plan".
  if (std::string_view rest = DropPrefixFold(m, "error:"); rest.size() != m.size()) m = TrimLeft(rest);
  if (std::string_view rest = DropPrefixFold(m, "error creating instance"); rest.size() != m.size()) {
    std::string_view after = TrimLeft(rest);
    // Without a colon after the phrase, the rest is kept and the Trim below removes its spaces.
    m = after.starts_with(':') ? TrimLeft(after.substr(1)) : rest;
  }
  m = platform::Trim(m);
  // Longer messages are cut to 200 bytes by CutUTF8 and marked with "...".
  if (m.size() <= 200) return std::string(m);
  return std::string(vultr::CutUTF8(m, 200)) + "...";
}

}  // namespace

VultrError ParseVultrError(std::string_view text) {
  VultrError e;
  e.Message = std::string(text);
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  // The outermost braces skip any wrapper around the JSON, such as the "gave up after 4 attempts"
  // prefix of a retried call.
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::string_view span = text.substr(open, close - open + 1);
    std::string member = ErrorMember(span);
    // The second read runs only when the span holds \", which is the case of a quoted body;
    // otherwise the raw text stays the message.
    if (member.empty() && span.find("\\\"") != std::string_view::npos) member = ErrorMember(Unquote(span));
    if (!member.empty()) e.Message = std::move(member);
  }
  const std::string m = LowerASCII(e.Message);
  // The three invalid_* codes share this test. Because order decides, "plan invalid in region"
  // becomes invalid_plan, not invalid_region.
  const bool unavailable = Has(m, "not available") || Has(m, "invalid");
  // The tests run in order and the first hit wins, so spending-limit and credit messages are coded
  // before the broader plan, region and auth words.
  if (Has(m, "monthly fee limit") || Has(m, "limit increase")) {
    e.Code = "quota_exceeded";
  } else if (Has(m, "insufficient") && Has(m, "credit")) {
    e.Code = "insufficient_credit";
  } else if (Has(m, "plan") && unavailable) {
    e.Code = "invalid_plan";
  } else if (Has(m, "region") && unavailable) {
    e.Code = "invalid_region";
  } else if (Has(m, "os") && unavailable) {
    e.Code = "invalid_os";
  } else if (Has(m, "unauthorized") || Has(m, "authentication") || Has(m, "api key")) {
    e.Code = "auth_failed";
  } else if (Has(m, "rate limit") || Has(m, "too many")) {
    e.Code = "rate_limited";
  } else if (Has(m, "invalid resource format")) {
    e.Code = "invalid_resource";
  } else if (Has(m, "not found")) {
    // With no matching word, Code stays empty and the formatter falls back to the cleaned message.
    e.Code = "not_found";
  }
  return e;
}

std::string FormatVultrUserFriendlyError(std::string_view text, std::string_view consoleURL,
                                         std::string_view logDir) {
  const VultrError e = ParseVultrError(text);
  const std::string url(consoleURL);
  std::string out;
  if (e.Code == "not_found") {
    out = "⚠️ Resource not found\n\nThe requested resource doesn't exist.\n\nIt may have been deleted or never created.";
  } else if (e.Code == "invalid_os") {
    out = "⚠️ OS image not available\n\nThe selected operating system isn't available.\n\nTo fix: Choose a different OS image";
  } else if (e.Code == "auth_failed") {
    // No release of the tool has an "auth" command: the key comes from the environment or its file.
    out = "⚠️ Vultr authentication failed\n\nYour API key is invalid or expired.\n\n"
          "To fix: Set VULTR_API_KEY or update ~/.vultr-cli.yaml";
  } else if (e.Code == "invalid_plan") {
    out = "⚠️ Plan not available\n\nThe selected machine size isn't available in this region.\n\n"
          "To fix: Choose a different size or region";
  } else if (e.Code == "rate_limited") {
    out = "⚠️ Rate limited\n\nToo many API requests.\n\nTo fix: Wait a minute and try again";
  } else if (e.Code == "invalid_region") {
    out = "⚠️ Region not available\n\nThe selected region is not accessible.\n\nTo fix: Choose a different region";
  } else if (e.Code == "quota_exceeded") {
    out = "⚠️ Vultr account limit reached\n\nYour account has hit its monthly spending limit.\n\nTo fix: Log in to " +
          url + " → Account → Billing → Request limit increase";
  } else if (e.Code == "invalid_resource") {
    out = "⚠️ Invalid resource\n\nThe resource ID format is incorrect.\n\nThis may be an internal error.";
  } else if (e.Code == "insufficient_credit") {
    out = "⚠️ Vultr account needs credit\n\nYour account balance is too low.\n\nTo fix: Log in to " + url +
          " → Account → Billing → Add funds";
  } else {
    out = "⚠️ Vultr error\n\n" + Cleaned(e.Message);
  }
  // Every text, whatever its code, ends by pointing to the log folder.
  out += "\n\nSee ";
  out += logDir;
  out += " for details";
  return out;
}

// Uses the default console address and the activity log's folder.
std::string FormatVultrUserFriendlyError(std::string_view text) {
  return FormatVultrUserFriendlyError(text, kVultrConsoleURL, activitylog::GetLogDir());
}

}  // namespace tarnwig::cloud
