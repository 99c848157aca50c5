// Modal dialogs in the current theme's dialog colours. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/tui/form.hpp"
#include "internal/tui/modal.hpp"
#include "internal/tui/textview.hpp"

namespace tarnwig::ui {

// A modal with tagged text (outside text already escaped by the caller) and buttons.
std::shared_ptr<tui::Modal> newDialog(std::string text, const std::vector<std::string>& buttons);

// A centred notice with one "OK" button whose text is never cut: a text that does not
// fit scrolls with the arrows, PgUp/PgDn and Home/End while "OK" keeps the focus. Only
// its first line, the heading, is cut after three rows when more lines follow, so the
// reason under it starts in view. Only the box is drawn, so the page below stays visible.
class ScrollNotice : public tui::Widget {
 public:
  // Tagged text (outside text already escaped by the caller).
  explicit ScrollNotice(std::string text);

  // Runs on "OK" (Enter) and on Esc.
  void SetDoneFunc(std::function<void()> fn) { done_ = std::move(fn); }
  const std::shared_ptr<tui::TextView>& textView() const { return text_; }

  void Draw(tui::Canvas& canvas) override;
  void Focus(const tui::FocusDelegate& delegate) override;
  bool HandleKey(const tui::Event& ev) override;
  bool HandleChildKey(const tui::Event& ev, tui::Widget& focused) override;
  std::vector<tui::WidgetPtr> Children() const override;
  std::string Kind() const override { return "Notice"; }

 private:
  void Done();
  std::string source_;
  std::string shown_;  // source_ with its heading fitted to the last width drawn
  std::shared_ptr<tui::TextView> text_;
  std::shared_ptr<tui::Button> ok_;
  std::function<void()> done_;
};

std::shared_ptr<ScrollNotice> newNotice(std::string text);

// A bordered form with the title centred and the current theme's dialog colours; title is
// tagged text (escape outside text first).
std::shared_ptr<tui::Form> newDialogForm(const std::string& title);

}  // namespace tarnwig::ui
