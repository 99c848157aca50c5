/*
 * Caps tool output for logging: the head comes from CutUTF8, and the count is of the bytes after
 * that head, which may be shorter than limit.
 */
#include "internal/cloud/log_cut.hpp"

#include <fmt/format.h>

#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

std::string CutForLog(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const std::string_view head = platform::CutUTF8(text, limit);
  return fmt::format("{}... ({} more bytes)", head, text.size() - head.size());
}

}  // namespace tarnwig::cloud
