#include "internal/platform/format.hpp"
#include "internal/ui/dashboard/log_viewer.hpp"

#include "internal/activitylog/activitylog.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/dashboard/log_tail.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

LogViewer::LogViewer(std::shared_ptr<tui::Application> app, std::shared_ptr<platform::TaskPool> scheduler,
                     std::string path, WallClock clock)
    : app_(std::move(app)), scheduler_(std::move(scheduler)), path_(std::move(path)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::shared_ptr<LogViewer> NewLogViewer(std::shared_ptr<tui::Application> app,
                                        std::shared_ptr<platform::TaskPool> scheduler, std::string path,
                                        LogViewer::WallClock clock) {
  auto v = std::make_shared<LogViewer>(std::move(app), std::move(scheduler), std::move(path), std::move(clock));
  v->SetMaxLines(LogViewer::kMaxLines);
  v->SetTags(true);
  v->SetScrollable(true);
  v->SetBorder(true);
  v->ApplyColors();
  v->SetText(platform::Sprintf("[%s]Log viewer initialized. Check the config log file for details.[-]\n",
                               colorToStyleTag(GetTheme().HintText)));
  return v;
}

void LogViewer::ApplyColors() {
  const ColorTheme& t = GetTheme();
  SetTitle(platform::Sprintf(" [::b]ACTIVITY LOG[::-] [%s::d](%s/)[-::-] ", colorToStyleTag(t.HintText),
                             tui::Escape(activitylog::GetLogDir())));
  SetTitleColor(t.SuccessColor);
  SetBorderColor(t.SuccessColor);
  SetBackgroundColor(t.PanelBackground);
  SetTextColor(t.PrimaryText);
}

void LogViewer::AppendChunk(const std::string& cleaned) {
  // Log lines are outside text: "[HETZNER] ..." must stay literal and carry no tags.
  std::string text = std::move(held_) + cleaned;
  held_.clear();
  // A tag never spans a line, so a "[" with a line end after it is settled.
  std::size_t open = text.rfind('[');
  if (open != std::string::npos && text.find_first_of("]\n", open) == std::string::npos) {
    held_ = text.substr(open);
    text.resize(open);
  }
  if (!text.empty()) Append(tui::Escape(text));
}

void LogViewer::StartTailing() {
  auto self = std::static_pointer_cast<LogViewer>(shared_from_this());
  std::function<std::string()> path;
  if (path_.empty())
    path = [clock = clock_] { return activitylog::LogPathAt(clock()); };
  else
    path = [p = path_] { return p; };
  auto tail = std::make_shared<LogTail>(std::move(path));
  auto app = app_;
  // One task runs every pass, so passes never overlap and the position stays exact.
  scheduler_->Every(
      std::chrono::seconds(1),
      [self, tail, app] {
        // A pass's chunks go to the loop as one: a busy log then costs a draw a second,
        // not one per kilobyte.
        std::string text;
        tail->Pass([&](std::string chunk) { text += chunk; });
        if (text.empty()) return;
        (void)app->QueueUpdateDraw([self, text = std::move(text)] { self->AppendChunk(text); });
      },
      /*runNow=*/true);
}

}  // namespace tarnwig::ui
