// LoginView: the "login" page. render (on the UI loop) probes the five providers; when one
// is usable it hands onComplete to the loop from a task of its own, else it shows the
// message asking the user to sign in. Loop thread only, except where noted.
#pragma once

#include <functional>
#include <memory>

#include "internal/tui/application.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/textview.hpp"
#include "internal/ui/providers.hpp"
#include "internal/ui/scheduler.hpp"

namespace tarnwig::ui {

inline constexpr const char* kLoginPrompt =
    "[yellow]TARNWIG[-]\n\nTarnWig uses the official cloud CLIs to discover and provision VPSes.\n"
    "To get rolling, please log in to at least one provider so your TarnWig can drive it for you.\n\n"
    "Press [yellow]Q[-] to quit and come back when you're ready.";

class LoginView : public std::enable_shared_from_this<LoginView> {
 public:
  LoginView(Providers providers, std::shared_ptr<Scheduler> scheduler, std::function<void()> onComplete);

  // The page "login".
  std::shared_ptr<tui::Flex> flex() const { return flex_; }
  // Stores the application, then render.
  void SetApplication(std::shared_ptr<tui::Application> app);
  void render();
  void showLoginPrompt();
  // Background colours from the current theme.
  void ApplyColors();

 private:
  std::shared_ptr<tui::Flex> flex_;
  std::shared_ptr<tui::TextView> infoView_;
  Providers providers_;
  std::shared_ptr<Scheduler> scheduler_;
  std::function<void()> onComplete_;
  std::shared_ptr<tui::Application> app_;
};

std::shared_ptr<LoginView> NewLoginView(Providers providers, std::shared_ptr<Scheduler> scheduler,
                                        std::function<void()> onComplete);

}  // namespace tarnwig::ui
