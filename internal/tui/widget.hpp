// Widget: the base of every widget, with the looks of a box (background, optional
// border with a tagged title). Widgets are held by std::shared_ptr, belong to the UI loop
// thread and are only touched there.
//
// Keys reach widgets in this order (see Application): the application's capture, then
// each container's capture along the focus path, outermost first, then the focused
// widget's capture, then its HandleKey, then HandleChildKey of its containers,
// innermost first. Each stage consumes the key or passes it on, possibly changed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/tui/color.hpp"
#include "internal/tui/event.hpp"
#include "internal/tui/screen.hpp"

namespace tarnwig::tui {

class Widget;
using WidgetPtr = std::shared_ptr<Widget>;
// Returns the event to pass on (maybe changed) or nullopt when it consumed the key.
using InputCapture = std::function<std::optional<Event>(const Event&)>;
// Moves the keyboard focus; containers call it to hand focus to an item.
using FocusDelegate = std::function<void(WidgetPtr)>;

class Widget : public std::enable_shared_from_this<Widget> {
 public:
  Widget() = default;
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  virtual ~Widget() = default;

  // Placement, set by the parent's layout before each draw.
  void SetRect(Rect r) { rect_ = r; }
  Rect GetRect() const { return rect_; }
  // The area inside the border (the whole rect without one).
  Rect InnerRect() const;

  void SetBorder(bool on) { border_ = on; }
  bool HasBorder() const { return border_; }
  void SetBorderColor(Color c) { borderColor_ = c; }
  Color GetBorderColor() const { return borderColor_; }
  void SetTitle(std::string tagged) { title_ = std::move(tagged); }
  const std::string& GetTitle() const { return title_; }
  void SetTitleAlign(Align a) { titleAlign_ = a; }
  void SetTitleColor(Color c) { titleColor_ = c; }
  void SetBackgroundColor(Color c) { background_ = c; }
  Color GetBackgroundColor() const { return background_; }

  void SetInputCapture(InputCapture capture) { capture_ = std::move(capture); }
  const InputCapture& GetInputCapture() const { return capture_; }

  // Paints background and border, then DrawContent in the inner rect.
  virtual void Draw(Canvas& canvas);
  // Drawn above everything else while this widget has the focus (open drop-down lists).
  virtual void DrawOverlay(Canvas&) {}

  // Default handling while focused; true when the key was used.
  virtual bool HandleKey(const Event&) { return false; }
  // A key the focused descendant `focused` did not use; true when used.
  virtual bool HandleChildKey(const Event&, Widget& /*focused*/) { return false; }

  // Called when this widget receives the focus; containers pass it on with `delegate`.
  virtual void Focus(const FocusDelegate&) {}
  // Called when the focus leaves this widget.
  virtual void Blur() {}
  // True when this widget or one of its children has the focus.
  bool HasFocus() const;
  // True only for text-entry fields (the input field).
  virtual bool IsTextEntry() const { return false; }
  // Widgets inside this one that may lie on the focus path (visible ones only).
  virtual std::vector<WidgetPtr> Children() const { return {}; }
  // Kind name for traces ("Table", "List", ...).
  virtual std::string Kind() const { return "Box"; }

 protected:
  virtual void DrawContent(Canvas&, Rect /*inner*/) {}

 private:
  friend class Application;
  Rect rect_;
  bool border_ = false;
  Color borderColor_ = colors::White;
  std::string title_;
  Align titleAlign_ = Align::Center;
  Color titleColor_ = colors::White;
  Color background_;
  InputCapture capture_;
  bool focused_ = false;
};

// A plain box: spacer, filler or bordered panel.
class Box : public Widget {
 public:
  static std::shared_ptr<Box> New() { return std::make_shared<Box>(); }
};

}  // namespace tarnwig::tui
