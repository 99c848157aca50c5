// Form items (input field, drop-down, read-only text), buttons and the Form holding
// them. Tab/Backtab (and Enter in an input field) move through the items, then the
// buttons. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

// Colours a form hands to its items.
struct FormColors {
  Color label = colors::Yellow;
  Color fieldText = colors::White;
  Color fieldBackground = colors::Navy;
};

// A labelled line (or block) of a form.
class FormItem : public Widget {
 public:
  void SetLabel(std::string label) { label_ = std::move(label); }
  const std::string& GetLabel() const { return label_; }
  void SetLabelColor(Color c) { colors_.label = c; }
  void SetFieldTextColor(Color c) { colors_.fieldText = c; }
  void SetFieldBackgroundColor(Color c) { colors_.fieldBackground = c; }
  // Field width in columns, 0: the rest of the line.
  void SetFieldWidth(int w) { fieldWidth_ = w; }
  int GetFieldWidth() const { return fieldWidth_; }
  // Lines the item takes in a form.
  virtual int GetHeight() const { return 1; }
  // Label column width set by the form (0: the label's own width).
  void SetLabelWidth(int w) { labelWidth_ = w; }
  void SetFormColors(const FormColors& c) { colors_ = c; }

 protected:
  // Draws the label; returns the field's rect.
  Rect DrawLabel(Canvas& canvas, Rect inner);
  std::string label_;
  int fieldWidth_ = 0, labelWidth_ = 0;
  FormColors colors_;
};

class InputField : public FormItem {
 public:
  static std::shared_ptr<InputField> New() { return std::make_shared<InputField>(); }

  // Sets the text (cursor to its end); runs the changed callback.
  void SetText(std::string text);
  const std::string& GetText() const { return text_; }
  void SetPlaceholder(std::string text) { placeholder_ = std::move(text); }
  void SetPlaceholderColor(Color c) { placeholderColor_ = c; }
  // Runs after every change of the text (once for a whole paste).
  void SetChangedFunc(std::function<void(const std::string&)> fn) { changed_ = std::move(fn); }

  bool HandleKey(const Event& ev) override;
  bool IsTextEntry() const override { return true; }
  std::string Kind() const override { return "InputField"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  void Changed();
  std::u32string runes_;
  std::string text_;
  std::string placeholder_;
  Color placeholderColor_ = colors::Gray;
  size_t cursor_ = 0;
  int scroll_ = 0;
  std::function<void(const std::string&)> changed_;
};

// Selection handler of a drop-down: the chosen text and its index.
using DropDownHandler = std::function<void(const std::string& text, int index)>;

class DropDown : public FormItem {
 public:
  static std::shared_ptr<DropDown> New() { return std::make_shared<DropDown>(); }

  // Replaces entries and handler; no option is current afterwards. A null handler makes
  // choosing do nothing.
  void SetOptions(std::vector<std::string> options, DropDownHandler handler);
  // Adds one entry; its own handler (null: the drop-down's handler) runs when it is chosen.
  void AddOption(std::string text, DropDownHandler handler = nullptr);
  // Makes index current and runs the handler exactly as a user's choice does, also when
  // it is current already. An index out of range leaves no option current and runs nothing.
  void SetCurrentOption(int index);
  // (index, text) of the current option, (-1, "") when none.
  std::pair<int, std::string> GetCurrentOption() const;
  int GetOptionCount() const { return int(options_.size()); }

  // Styles of the opened list: other options, the current one, its background.
  void SetListStyles(Style unselected, Style selected) {
    listStyle_ = unselected;
    listSelected_ = selected;
  }
  bool IsOpen() const { return open_; }

  bool HandleKey(const Event& ev) override;
  void Blur() override { open_ = false; }
  void DrawOverlay(Canvas& canvas) override;
  std::string Kind() const override { return "DropDown"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  struct Option {
    std::string text;
    DropDownHandler handler;
  };
  void Choose(int index);
  std::vector<Option> options_;
  DropDownHandler handler_;
  int current_ = -1;
  bool open_ = false;
  int listIndex_ = 0;
  Rect fieldRect_;
  Style listStyle_{colors::White, colors::Black, AttrNone};
  Style listSelected_{colors::Black, colors::White, AttrNone};
};

// Read-only text item of a form (tagged).
class FormText : public FormItem {
 public:
  static std::shared_ptr<FormText> New() { return std::make_shared<FormText>(); }
  void SetText(std::string text) { text_ = std::move(text); }
  const std::string& GetText() const { return text_; }
  void SetHeight(int h) { height_ = h < 1 ? 1 : h; }
  int GetHeight() const override { return height_; }
  std::string Kind() const override { return "TextView"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  std::string text_;
  int height_ = 1;
};

class Button : public Widget {
 public:
  static std::shared_ptr<Button> New(std::string label = {}, std::function<void()> selected = nullptr);

  void SetLabel(std::string label) { label_ = std::move(label); }
  const std::string& GetLabel() const { return label_; }
  void SetSelectedFunc(std::function<void()> fn) { selected_ = std::move(fn); }
  void SetStyle(Style s) { style_ = s; }
  // Used while focused.
  void SetFocusedStyle(Style s) { focusedStyle_ = s; }

  bool HandleKey(const Event& ev) override;
  std::string Kind() const override { return "Button"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  std::string label_;
  std::function<void()> selected_;
  Style style_{colors::White, colors::Navy, AttrNone};
  Style focusedStyle_{colors::Navy, colors::White, AttrNone};
};

class Form : public Widget {
 public:
  static std::shared_ptr<Form> New() { return std::make_shared<Form>(); }

  // Each Add returns the new item. A drop-down added with initial >= 0 runs its handler
  // for that entry, as a user's choice would.
  std::shared_ptr<InputField> AddInputField(std::string label, std::string text, int width,
                                            std::function<void(const std::string&)> changed = nullptr);
  std::shared_ptr<DropDown> AddDropDown(std::string label, std::vector<std::string> options, int initial,
                                        DropDownHandler handler);
  std::shared_ptr<FormText> AddTextView(std::string label, std::string text, int width, int height);
  void AddFormItem(std::shared_ptr<FormItem> item);
  std::shared_ptr<Button> AddButton(std::string label, std::function<void()> selected);

  int GetFormItemCount() const { return int(items_.size()); }
  std::shared_ptr<FormItem> GetFormItem(int index) const;
  std::shared_ptr<FormItem> GetFormItemByLabel(const std::string& label) const;
  int GetButtonCount() const { return int(buttons_.size()); }
  std::shared_ptr<Button> GetButton(int index) const;
  // Removes the items (and the buttons when includeButtons).
  void Clear(bool includeButtons);
  void ClearButtons() { buttons_.clear(); }

  // Focus on item `index`; indexes past the items count the buttons.
  void SetFocus(int index);
  // Index of the focused item or button (items first), -1 when none.
  int GetFocusedIndex() const;

  void SetLabelColor(Color c) { colors_.label = c; }
  void SetFieldTextColor(Color c) { colors_.fieldText = c; }
  void SetFieldBackgroundColor(Color c) { colors_.fieldBackground = c; }
  // Buttons of the form draw in these; a focused button swaps them.
  void SetButtonTextColor(Color c) { buttonText_ = c; }
  void SetButtonBackgroundColor(Color c) { buttonBg_ = c; }
  void SetButtonsAlign(Align a) { buttonsAlign_ = a; }

  void Focus(const FocusDelegate& delegate) override;
  bool HandleChildKey(const Event& ev, Widget& focused) override;
  std::vector<WidgetPtr> Children() const override;
  std::string Kind() const override { return "Form"; }

 protected:
  void DrawContent(Canvas& canvas, Rect inner) override;

 private:
  WidgetPtr At(int index) const;
  int IndexOf(const Widget& w) const;
  std::vector<std::shared_ptr<FormItem>> items_;
  std::vector<std::shared_ptr<Button>> buttons_;
  FormColors colors_;
  Color buttonText_ = colors::White, buttonBg_ = colors::Navy;
  Align buttonsAlign_ = Align::Left;
  int focusIndex_ = 0;
  FocusDelegate delegate_;
};

}  // namespace tarnwig::tui
