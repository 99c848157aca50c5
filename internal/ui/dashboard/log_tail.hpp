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
  // What a tail reads of a file it starts on: at most this much before the end, from the
  // first whole line in it. The panel keeps only a few thousand lines, so a long day's log
  // is never read whole.
  static constexpr std::uint64_t kStartBytes = 512 * 1024;

  // path names the file to follow and is asked at every pass: when it names another file
  // (the date turned), the old one is read to its end and the new one followed.
  explicit LogTail(std::function<std::string()> path, std::uint64_t startBytes = kStartBytes)
      : path_(std::move(path)), startBytes_(startBytes) {}

  // Reads from the last position to the end; onChunk gets each cleaned chunk. Errors end
  // the pass quietly. A file shorter than the position shows nothing until it grows past it.
  void Pass(const std::function<void(std::string)>& onChunk);

  std::uint64_t position() const { return pos_; }

 private:
  void ReadNew(const std::function<void(std::string)>& onChunk);

  std::function<std::string()> path_;
  std::uint64_t startBytes_;
  std::string file_;      // the file followed
  bool started_ = false;  // file_ was found and the start position set
  std::uint64_t pos_ = 0;
};

}  // namespace tarnwig::ui
