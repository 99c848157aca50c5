// LoginView: the "login" page. Probe asks the five providers off the UI loop (their
// sign-in checks may run tools); Render, on the loop, takes those answers: when one is
// usable the completion is due, else it shows the message asking the user to sign in.
// Loop thread only, except where noted.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "internal/tui/application.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/textview.hpp"
#include "internal/cloud/adapters.hpp"

namespace tarnwig::ui {

inline constexpr const char* kLoginPrompt =
    "[yellow]TARNWIG[-]\n\nTarnWig uses the official cloud CLIs to discover and provision VPSes.\n"
    "To get rolling, please log in to at least one provider so your TarnWig can drive it for you.\n\n"
    "Press [yellow]Q[-] to quit and come back when you're ready.";

// One answer per cloud in the log-in's probe order, the profiles' (AWS, Azure, GCP,
// Hetzner, Vultr); a cloud without a binding answers no.
using LoginAnswers = std::vector<bool>;

class LoginView : public std::enable_shared_from_this<LoginView> {
 public:
  LoginView(cloud::Bindings bindings, std::function<void()> onComplete);

  // The page "login".
  std::shared_ptr<tui::Flex> flex() const { return flex_; }
  // Any thread but the UI loop: every provider's sign-in check, one after another (a
  // missing provider answers no).
  LoginAnswers Probe() const;
  // Stores the application, then Render.
  void SetApplication(std::shared_ptr<tui::Application> app, const LoginAnswers& answers);
  void Render(const LoginAnswers& answers);
  // Runs onComplete once when Render found a provider usable. The update that rendered
  // calls it last, so the dashboard is drawn in place of the splash, never an empty page.
  void CompleteIfDue();
  void ShowLoginPrompt();
  // Background colours from the current theme.
  void ApplyColors();

 private:
  std::shared_ptr<tui::Flex> flex_;
  std::shared_ptr<tui::TextView> infoView_;
  cloud::Bindings bindings_;
  std::function<void()> onComplete_;
  std::shared_ptr<tui::Application> app_;
  bool completionDue_ = false;
};

std::shared_ptr<LoginView> NewLoginView(cloud::Bindings bindings, std::function<void()> onComplete);

}  // namespace tarnwig::ui
