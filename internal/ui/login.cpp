/*
 * Implements the login page: each render checks the five providers in Providers, and if at least
 * one reports Usable it hands onComplete to the application's update loop through a scheduler
 * task; otherwise it lays out the sign-in message between two blank boxes. SetApplication stores
 * the application that both outcomes use, then renders.
 */
#include "internal/ui/login.hpp"

#include "internal/ui/debuglog.hpp"
#include "internal/ui/theme.hpp"

namespace tarnwig::ui {

LoginView::LoginView(Providers providers, std::shared_ptr<Scheduler> scheduler, std::function<void()> onComplete)
    : flex_(tui::Flex::New(tui::Flex::Direction::Columns)),
      infoView_(tui::TextView::New()),
      providers_(std::move(providers)),
      scheduler_(std::move(scheduler)),
      onComplete_(std::move(onComplete)) {
  // Colours are applied once here; the prompt's side boxes take theirs when showLoginPrompt builds
  // them.
  ApplyColors();
}

std::shared_ptr<LoginView> NewLoginView(Providers providers, std::shared_ptr<Scheduler> scheduler,
                                        std::function<void()> onComplete) {
  return std::make_shared<LoginView>(std::move(providers), std::move(scheduler), std::move(onComplete));
}

void LoginView::ApplyColors() {
  const ColorTheme& t = GetTheme();
  flex_->SetBackgroundColor(t.PanelBackground);
  infoView_->SetBackgroundColor(t.PanelBackground);
  infoView_->SetTextColor(t.PrimaryText);
}

void LoginView::SetApplication(std::shared_ptr<tui::Application> app) {
  app_ = std::move(app);
  // Rendering comes only after the application is stored, because the completion is queued on it
  // and the prompt is focused through it.
  render();
}

void LoginView::render() {
  // Both widgets are cleared first so that a repeated render never stacks a second set of boxes or
  // keeps old text.
  flex_->Clear();
  infoView_->Clear();
  infoView_->SetTags(true);
  infoView_->SetWrap(true);

  struct Probe {
    std::shared_ptr<BoxProvider> provider;
    const char* trace;
  } probes[] = {
      {providers_.aws, "LoginView.render: AWS authenticated"},
      {providers_.azure, "LoginView.render: Azure authenticated"},
      {providers_.gcp, "LoginView.render: GCP authenticated"},
      {providers_.hetzner, "LoginView.render: Hetzner authenticated"},
      {providers_.vultr, "LoginView.render: Vultr authenticated"},
  };
  bool any = false;
  // Every probe runs, also after one succeeded: their answers warm the adapters.
  for (const auto& p : probes) {
    // A missing provider and one that is not Usable are skipped alike.
    if (!p.provider || !p.provider->Usable()) continue;
    LogTUI("%s", p.trace);
    any = true;
  }
  LogTUI("LoginView.render: anyAuthenticated=%s", any ? "true" : "false");
  if (!any) {
    showLoginPrompt();
    return;
  }
  // render runs inside a loop update; the completion gets an update of its own.
  auto app = app_;
  auto done = onComplete_;
  scheduler_->Go([app, done] { (void)app->QueueUpdateDraw(done); });
}

void LoginView::showLoginPrompt() {
  infoView_->SetText(kLoginPrompt);
  auto left = tui::Box::New();
  auto right = tui::Box::New();
  const ColorTheme& t = GetTheme();
  left->SetBackgroundColor(t.PanelBackground);
  right->SetBackgroundColor(t.PanelBackground);
  // Size 0 with proportion 1 for all three items splits the width in thirds with the message in
  // the middle; the true flag marks it as the item to focus.
  flex_->AddItem(left, 0, 1);
  flex_->AddItem(infoView_, 0, 1, true);
  flex_->AddItem(right, 0, 1);
  // The focus only moves when an application is stored.
  if (app_) app_->SetFocus(infoView_);
}

}  // namespace tarnwig::ui
