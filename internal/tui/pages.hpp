// Pages: a stack of named pages, each filling the Pages' rect. Visible pages draw bottom
// to top (a modal draws only its box, so what lies below stays visible). After every
// add, show, hide and remove the focus goes to the topmost visible page (to the item that
// page marks for focus). Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

class Pages : public Widget {
 public:
  static std::shared_ptr<Pages> New() { return std::make_shared<Pages>(); }

  // Adds a page last. An existing page of that name is replaced (its removal hook runs)
  // and the new one goes last. `resize`: sized to the Pages' rect (else keeps its rect).
  void AddPage(const std::string& name, WidgetPtr page, bool resize, bool visible);
  // Removes the page. When it was the only visible one, the last page left becomes
  // visible. Removing a hidden page changes nothing else.
  void RemovePage(const std::string& name);
  bool HasPage(const std::string& name) const;
  void ShowPage(const std::string& name);
  void HidePage(const std::string& name);
  // Shows that page alone.
  void SwitchToPage(const std::string& name);
  // Runs when the page leaves the stack (removed or replaced).
  void SetRemovedFunc(const std::string& name, std::function<void()> fn);

  // Topmost visible page: its name ("" when none) and widget.
  std::string GetFrontPageName() const;
  WidgetPtr GetFrontPage() const;
  WidgetPtr GetPage(const std::string& name) const;
  // Names in stack order; only visible ones when `visibleOnly`.
  std::vector<std::string> GetPageNames(bool visibleOnly = false) const;
  int GetPageCount() const { return int(pages_.size()); }

  void Focus(const FocusDelegate& delegate) override;
  std::vector<WidgetPtr> Children() const override;
  std::string Kind() const override { return "Pages"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  struct Page {
    std::string name;
    WidgetPtr widget;
    bool resize = true;
    bool visible = true;
    std::function<void()> removed;
  };
  void Refocus();
  std::vector<Page> pages_;
  FocusDelegate delegate_;
};

}  // namespace tarnwig::tui
