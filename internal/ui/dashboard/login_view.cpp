/*
 * Builds the "login" page from one columns Flex holding a text view. Probe asks each cloud
 * profile's binding, in profile order, whether it is usable. Render logs which answers are yes:
 * with none it shows the sign-in prompt centred between two empty boxes, otherwise it only marks
 * completion as due. CompleteIfDue later runs onComplete once and clears the mark. SetApplication
 * stores the application that ShowLoginPrompt focuses through, then renders.
 */
#include "internal/ui/dashboard/login_view.hpp"

#include "internal/cloud/adapters.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {

LoginView::LoginView(cloud::Bindings bindings, std::function<void()> onComplete)
    : flex_(tui::Flex::New(tui::Flex::Direction::Columns)),
      infoView_(tui::TextView::New()),
      bindings_(std::move(bindings)),
      onComplete_(std::move(onComplete)) {
  ApplyColors();
}

std::shared_ptr<LoginView> NewLoginView(cloud::Bindings bindings, std::function<void()> onComplete) {
  return std::make_shared<LoginView>(std::move(bindings), std::move(onComplete));
}

void LoginView::ApplyColors() {
  const ColorTheme& t = GetTheme();
  flex_->SetBackgroundColor(t.PanelBackground);
  infoView_->SetBackgroundColor(t.PanelBackground);
  infoView_->SetTextColor(t.PrimaryText);
}

LoginAnswers LoginView::Probe() const {
  LoginAnswers answers;
  // Every probe runs, also after one succeeded: their answers warm the adapters.
  for (const auto* profile : cloud::Profiles()) {
    auto binding = bindings_.ForCloud(profile->id);
    // A profile whose binding is missing still gets a slot, answered false, so indexes keep
    // matching the profiles.
    answers.push_back(binding && binding->Usable());
  }
  return answers;
}

void LoginView::SetApplication(std::shared_ptr<tui::Application> app, const LoginAnswers& answers) {
  app_ = std::move(app);
  Render(answers);
}

void LoginView::Render(const LoginAnswers& answers) {
  // Both are cleared first, so rendering again never stacks a second prompt onto the page.
  flex_->Clear();
  infoView_->Clear();
  infoView_->SetTags(true);
  infoView_->SetWrap(true);
  bool any = false;
  // The loop is bounded by both sizes, so an answer list longer than the profile list is never
  // looked up past its end.
  for (std::size_t i = 0; i < answers.size() && i < cloud::Profiles().size(); ++i) {
    if (!answers[i]) continue;
    // The slots of LoginAnswers are the profiles' order.
    LogTUI("LoginView.render: %s authenticated", cloud::Profiles().at(i)->label);
    any = true;
  }
  LogTUI("LoginView.render: anyAuthenticated=%s", any ? "true" : "false");
  if (!any) {
    ShowLoginPrompt();
    return;
  }
  // onComplete is not run here, only marked; CompleteIfDue runs it.
  completionDue_ = true;
}

void LoginView::CompleteIfDue() {
  if (!completionDue_) return;
  // The mark is cleared before the callback, so a second call runs nothing.
  completionDue_ = false;
  if (onComplete_) onComplete_();
}

void LoginView::ShowLoginPrompt() {
  infoView_->SetText(kLoginPrompt);
  auto left = tui::Box::New();
  auto right = tui::Box::New();
  const ColorTheme& t = GetTheme();
  left->SetBackgroundColor(t.PanelBackground);
  right->SetBackgroundColor(t.PanelBackground);
  flex_->AddItem(left, 0, 1);
  flex_->AddItem(infoView_, 0, 1, true);
  flex_->AddItem(right, 0, 1);
  // Before SetApplication has stored an application, the prompt is shown without moving focus.
  if (app_) app_->SetFocus(infoView_);
}

}  // namespace tarnwig::ui
