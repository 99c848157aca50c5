// LogViewer: the dashboard's ACTIVITY LOG panel, following the day's activity-log file.
// The tail runs on a task of its own and hands each cleaned, escaped chunk to the UI loop.
#pragma once

#include <memory>
#include <string>

#include "internal/tui/application.hpp"
#include "internal/tui/textview.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::ui {

class LogViewer : public tui::TextView {
 public:
  LogViewer(std::shared_ptr<tui::Application> app, std::shared_ptr<platform::TaskPool> scheduler, std::string path);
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
  // The end of the last chunk from an unclosed "[" on: the next chunk may close it, and
  // escaped apart the two halves could still form a tag.
  std::string held_;
};

// path empty: today's activity-log file.
std::shared_ptr<LogViewer> NewLogViewer(std::shared_ptr<tui::Application> app,
                                        std::shared_ptr<platform::TaskPool> scheduler, std::string path = {});

}  // namespace tarnwig::ui
