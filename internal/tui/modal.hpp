// Modal: a centred box sized to its tagged multi-line text, with buttons below it. The
// first button has the focus; Left/Right/Tab move, Enter chooses; Esc reports (-1, "").
// Only the box is drawn, so the page below stays visible. Its own input capture runs
// before its buttons see a key. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/tui/form.hpp"
#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

class Modal : public Widget {
 public:
  static std::shared_ptr<Modal> New() { return std::make_shared<Modal>(); }
  Modal();

  void SetText(std::string tagged) { text_ = std::move(tagged); }
  const std::string& GetText() const { return text_; }
  void AddButtons(const std::vector<std::string>& labels);
  void ClearButtons();
  // Called with the chosen button's index and label, or (-1, "") for Esc.
  void SetDoneFunc(std::function<void(int index, const std::string& label)> fn) { done_ = std::move(fn); }
  // Focus on button index (on the next focus of the modal too).
  void SetFocus(int index);

  void SetTextColor(Color c) { textColor_ = c; }
  void SetButtonTextColor(Color c);
  void SetButtonBackgroundColor(Color c);

  void Draw(Canvas& canvas) override;
  void Focus(const FocusDelegate& delegate) override;
  bool HandleKey(const Event& ev) override;
  bool HandleChildKey(const Event& ev, Widget& focused) override;
  std::vector<WidgetPtr> Children() const override;
  std::string Kind() const override { return "Modal"; }

 private:
  void RestyleButtons();
  std::string text_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::function<void(int, const std::string&)> done_;
  Color textColor_ = colors::White;
  Color buttonText_ = colors::White, buttonBg_ = colors::Navy;
  int focusIndex_ = 0;
  FocusDelegate delegate_;
};

}  // namespace tarnwig::tui
