// Follows the activity-log file for the ACTIVITY LOG panel: each pass reads what was
// appended since the last one, in chunks of at most 1024 bytes, cleaned of control bytes
// and terminal escape sequences. One LogTail belongs to one task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwig::ui {

// Keeps tab, line feed and bytes 32..255; removes CSI and OSC sequences, ESC pairs and
// every other control byte.
std::string sanitizeLogContent(std::string_view text);

class LogTail {
 public:
  explicit LogTail(std::string path) : path_(std::move(path)) {}

  // Reads from the last position to the end; onChunk gets each cleaned chunk. Errors end
  // the pass quietly. A file shorter than the position shows nothing until it grows past it.
  void Pass(const std::function<void(std::string)>& onChunk);

  std::uint64_t position() const { return pos_; }

 private:
  std::string path_;
  std::uint64_t pos_ = 0;
};

}  // namespace tarnwig::ui
