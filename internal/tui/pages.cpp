/*
 * Keeps named pages in a vector whose later entries sit above earlier ones, so the front page is
 * the last visible entry, found by scanning from the back. Each call that can change the front
 * page (add, show, hide, switch, removing a visible page) ends in Refocus, which hands that page
 * to the delegate stored by Focus. Removal hooks are moved out of their entry and run only after
 * the erase, so a hook sees the stack without its page. Drawing walks visible pages bottom to top,
 * each clipped to the inner rect.
 */
#include "internal/tui/pages.hpp"

#include <algorithm>

namespace tarnwig::tui {

void Pages::AddPage(const std::string& name, WidgetPtr page, bool resize, bool visible) {
  // Names stay unique because every add erases a same-named entry before pushing, so at most one
  // match exists.
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
  if (it != pages_.end()) {
    // The hook is moved out so it survives the erase, and runs afterwards so it observes the stack
    // without the old page.
    auto removed = std::move(it->removed);
    pages_.erase(it);
    if (removed) removed();
  }
  // The replacement always goes to the back, above every other page: a, b then adding a again
  // gives b, a.
  pages_.push_back(Page{name, std::move(page), resize, visible, {}});
  // For a hidden add this refocuses the unchanged front page, so the hidden page never takes
  // focus.
  Refocus();
}

void Pages::RemovePage(const std::string& name) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
  if (it == pages_.end()) return;
  bool wasVisible = it->visible;
  auto removed = std::move(it->removed);
  pages_.erase(it);
  bool anyVisible = std::any_of(pages_.begin(), pages_.end(), [](const Page& p) { return p.visible; });
  // Example: a visible, b and c hidden; removing a leaves no visible page, so c, the last, becomes
  // visible and front.
  if (wasVisible && !anyVisible && !pages_.empty()) pages_.back().visible = true;
  // Removing a hidden page leaves the front page as it was, so focus is not touched.
  if (wasVisible) Refocus();
  // The hook runs after focus has already moved to the new front page.
  if (removed) removed();
}

bool Pages::HasPage(const std::string& name) const {
  return std::any_of(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
}

void Pages::ShowPage(const std::string& name) {
  for (auto& p : pages_)
    if (p.name == name) p.visible = true;
  Refocus();
}

void Pages::HidePage(const std::string& name) {
  for (auto& p : pages_)
    if (p.name == name) p.visible = false;
  Refocus();
}

void Pages::SwitchToPage(const std::string& name) {
  // A name matching no page hides every page; Refocus then finds no front and leaves focus where
  // it was.
  for (auto& p : pages_) p.visible = p.name == name;
  Refocus();
}

void Pages::SetRemovedFunc(const std::string& name, std::function<void()> fn) {
  for (auto& p : pages_)
    if (p.name == name) p.removed = std::move(fn);
}

std::string Pages::GetFrontPageName() const {
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
    if (it->visible) return it->name;
  return {};
}

WidgetPtr Pages::GetFrontPage() const {
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
    if (it->visible) return it->widget;
  return nullptr;
}

WidgetPtr Pages::GetPage(const std::string& name) const {
  for (const auto& p : pages_)
    if (p.name == name) return p.widget;
  return nullptr;
}

std::vector<std::string> Pages::GetPageNames(bool visibleOnly) const {
  std::vector<std::string> out;
  for (const auto& p : pages_)
    if (!visibleOnly || p.visible) out.push_back(p.name);
  return out;
}

void Pages::Refocus() {
  // Until Focus has stored a delegate, stack changes move no focus.
  if (!delegate_) return;
  if (auto front = GetFrontPage()) delegate_(front);
}

void Pages::Focus(const FocusDelegate& delegate) {
  delegate_ = delegate;
  // The delegate is kept so every later stack change can refocus through it.
  if (auto front = GetFrontPage()) delegate_(front);
}

std::vector<WidgetPtr> Pages::Children() const {
  std::vector<WidgetPtr> out;
  for (const auto& p : pages_)
    if (p.visible && p.widget) out.push_back(p.widget);
  return out;
}

void Pages::DrawContent(Canvas& canvas, Rect inner) {
  // Copies: a page's drawing never changes the stack, but stay safe if it does.
  auto pages = pages_;
  for (const auto& p : pages) {
    if (!p.visible || !p.widget) continue;
    // A page added with resize false keeps whatever rect it already had.
    if (p.resize) p.widget->SetRect(inner);
    // Each page gets its own clip, restored afterwards, so one page cannot narrow the next one's
    // drawing area.
    Rect old = canvas.PushClip(inner);
    p.widget->Draw(canvas);
    canvas.SetClip(old);
  }
}

}  // namespace tarnwig::tui
