/*
 * Checks text that will be passed as one argument to an external tool, and turns a failed check
 * into an error that names the value and the rule it broke.
 */
#include "internal/cloud/args.hpp"

#include <string>

namespace tarnwig::cloud {

using platform::Fail;

// A leading '-' would be read as an option, so only the first byte is checked for it: "a-b --c"
// passes. Bytes of 0x80 and above pass, so UTF-8 text is accepted.
bool SafeArgValue(std::string_view v) {
  if (v.empty() || v.front() == '-') return false;
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The failure cases are tested in a fixed order: empty, then control characters, then the leading
// dash. Only the dash message quotes the value.
[[nodiscard]] Status CheckArgValue(std::string_view what, std::string_view v) {
  if (SafeArgValue(v)) return {};
  if (v.empty()) return Fail("invalid " + std::string(what) + ": it is empty");
  // The value itself is not repeated when it holds control characters: they would reach the log.
  if (v.front() != '-') return Fail("invalid " + std::string(what) + ": it holds a control character");
  return Fail("invalid " + std::string(what) + " \"" + std::string(v) + "\": it starts with '-'");
}

// The caller supplies the provider's rule and its wording. The kInvalidName code lets callers
// recognise this failure with Is.
[[nodiscard]] Status CheckBoxName(std::string_view name, bool (*valid)(std::string_view), std::string_view ruleText) {
  if (valid(name)) return {};
  return Fail("invalid box name '" + std::string(name) + "': " + std::string(ruleText), kInvalidName);
}

}  // namespace tarnwig::cloud
