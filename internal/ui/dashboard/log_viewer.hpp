// LogViewer: the dashboard's ACTIVITY LOG panel, following the day's activity-log file
// (the next day's after midnight). The tail runs on a task of its own and hands what each
// pass read, cleaned, to the UI loop at once; the panel keeps the newest lines only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/tui/application.hpp"
#include "internal/tui/textview.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::ui {

class LogViewer : public tui::TextView {
 public:
  // Lines the panel keeps, as a terminal keeps its scrollback.
  static constexpr std::size_t kMaxLines = 5000;
  // The wall clock that tells which day's file to follow.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  LogViewer(std::shared_ptr<tui::Application> app, std::shared_ptr<platform::TaskPool> scheduler, std::string path,
            WallClock clock);
  // Title and colours from the current theme.
  void ApplyColors();
  // Starts following the file: a pass at once, then every second, for the whole run.
  void StartTailing();
  // Test hook: what the tail hands the loop for one chunk of file text.
  void AppendChunk(const std::string& cleaned);

 private:
  std::shared_ptr<tui::Application> app_;
  std::shared_ptr<platform::TaskPool> scheduler_;
  std::string path_;
  WallClock clock_;
  // The end of the last chunk from an unclosed "[" on: the next chunk may close it, and
  // escaped apart the two halves could still form a tag.
  std::string held_;
};

// path empty: today's activity-log file by the clock (the system's when none is given),
// asked again at every pass; else that one file.
std::shared_ptr<LogViewer> NewLogViewer(std::shared_ptr<tui::Application> app,
                                        std::shared_ptr<platform::TaskPool> scheduler, std::string path = {},
                                        LogViewer::WallClock clock = {});

}  // namespace tarnwig::ui
