#include "internal/tui/input_decoder.hpp"

#include <utility>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

std::optional<Event> KeyForChar(char32_t ch) {
  switch (ch) {
    case 13:
    case 10: return Event::Of(Key::Enter);
    case 9: return Event::Of(Key::Tab);
    case 8:
    case 127: return Event::Of(Key::Backspace);
    default: break;
  }
  if (ch >= 1 && ch <= 26) return Event::Of(Key(int(Key::CtrlA) + int(ch) - 1));
  if (ch < 0x20 || (ch >= 0x80 && ch < 0xa0) || ch > 0x10ffff) return std::nullopt;
  return Event::Char(ch);
}

void InputDecoder::Append(char32_t ch) {
  // Line ends of any kind become '\n'; tabs stay; other controls are no text.
  if (ch == '\n' && pendingCR_) {
    pendingCR_ = false;
    return;
  }
  pendingCR_ = ch == '\r';
  if (ch == '\r') ch = '\n';
  if (ch != '\n' && ch != '\t' && (ch < 0x20 || (ch >= 0x7f && ch < 0xa0) || ch > 0x10ffff)) return;
  std::string bytes = EncodeUtf8(std::u32string_view(&ch, 1));
  if (text_.size() + bytes.size() <= kMaxPaste) text_ += bytes;
}

std::optional<Event> InputDecoder::Feed(const InputToken& token, Clock::time_point now) {
  // The end of a dropped paste may have gone with it: after a pause, input is keys again.
  if (inPaste_ && cut_ && now - last_ > kLostEndWait) inPaste_ = cut_ = false;
  last_ = now;
  if (inPaste_) {
    switch (token.kind) {
      case InputToken::Kind::Char: Append(token.ch); return std::nullopt;
      case InputToken::Kind::Key:
      case InputToken::Kind::PasteBegin: return std::nullopt;
      case InputToken::Kind::PasteEnd: break;
    }
    inPaste_ = false;
    bool cut = std::exchange(cut_, false);
    std::string text = std::exchange(text_, {});
    if (cut || text.empty()) return std::nullopt;
    return Event::Pasted(std::move(text));
  }
  switch (token.kind) {
    case InputToken::Kind::Char: return KeyForChar(token.ch);
    case InputToken::Kind::Key: return token.key;
    case InputToken::Kind::PasteBegin:
      inPaste_ = true;
      cut_ = pendingCR_ = false;
      text_.clear();
      return std::nullopt;
    case InputToken::Kind::PasteEnd: return std::nullopt;  // its start was never seen
  }
  return std::nullopt;
}

void InputDecoder::Drop(Clock::time_point now) {
  if (!inPaste_) return;
  cut_ = true;
  text_.clear();
  last_ = now;
}

}  // namespace tarnwig::tui
