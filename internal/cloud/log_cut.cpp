#include "internal/cloud/log_cut.hpp"

#include <fmt/format.h>

namespace tarnwig::cloud {

std::string CutForLog(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t keep = limit;
  // Never end inside a UTF-8 sequence: step back over at most three continuation bytes.
  for (int i = 0; i < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++i) --keep;
  return fmt::format("{}... ({} more bytes)", text.substr(0, keep), text.size() - keep);
}

}  // namespace tarnwig::cloud
