#include "internal/tui/input_decoder.hpp"

#include <utility>

#include "internal/tui/text.hpp"

namespace tarnwig::tui {

namespace {
constexpr std::string_view kBegin = "\x1b[200~";
constexpr std::string_view kEnd = "\x1b[201~";
// Longest escape sequence kept; the rest of a longer one is read and dropped.
constexpr size_t kMaxSeq = 32;

bool ProperPrefix(std::string_view whole, std::string_view part) {
  return whole.size() > part.size() && whole.starts_with(part);
}

// xterm's modifier parameter: 1 + Shift(1) + Alt(2) + Ctrl(4).
uint8_t ModsOf(int param) {
  int m = param - 1;
  if (m <= 0) return ModNone;
  uint8_t mods = ModNone;
  if (m & 1) mods |= ModShift;
  if (m & 2) mods |= ModAlt;
  if (m & 4) mods |= ModCtrl;
  return mods;
}

std::optional<Key> FinalKey(char f) {
  switch (f) {
    case 'A': return Key::Up;
    case 'B': return Key::Down;
    case 'C': return Key::Right;
    case 'D': return Key::Left;
    case 'H': return Key::Home;
    case 'F': return Key::End;
    case 'P': return Key::F1;
    case 'Q': return Key::F2;
    case 'R': return Key::F3;
    case 'S': return Key::F4;
    default: return std::nullopt;
  }
}

std::optional<Key> TildeKey(int code) {
  switch (code) {
    case 1:
    case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4:
    case 8: return Key::End;
    case 5: return Key::PgUp;
    case 6: return Key::PgDn;
    default: break;
  }
  if (code >= 11 && code <= 15) return Key(int(Key::F1) + code - 11);
  if (code >= 17 && code <= 21) return Key(int(Key::F6) + code - 17);
  if (code == 23 || code == 24) return Key(int(Key::F11) + code - 23);
  return std::nullopt;
}

// ESC [ params final: the key it names, or nullopt (private or unknown sequences).
std::optional<Event> CsiKey(std::string_view seq) {
  std::string_view body = seq.substr(2, seq.size() - 3);
  char final = seq.back();
  int params[2] = {0, 0};
  int n = 0;
  for (char c : body) {
    if (c == ';') {
      if (++n > 1) break;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (params[n] < 10000) params[n] = params[n] * 10 + (c - '0');
  }
  uint8_t mods = n >= 1 ? ModsOf(params[1]) : uint8_t(ModNone);
  if (final == '~') {
    if (auto k = TildeKey(params[0])) return Event::Of(*k, mods);
    return std::nullopt;
  }
  if (final == 'Z' && body.empty()) return Event::Of(Key::Backtab);
  if (auto k = FinalKey(final)) return Event::Of(*k, mods);
  return std::nullopt;
}

std::optional<Event> Ss3Key(char f) {
  if (f == 'M') return Event::Of(Key::Enter);
  if (auto k = FinalKey(f)) return Event::Of(*k);
  return std::nullopt;
}
}  // namespace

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

void InputDecoder::AddKey(std::string bytes, Event key) {
  if (bytes.size() < 2 || bytes[0] != '\x1b' || bytes == kBegin || bytes == kEnd) return;
  keys_.emplace_back(std::move(bytes), std::move(key));
}

InputDecoder::Step InputDecoder::Utf8Step(Utf8& u, unsigned char b, char32_t& cp) {
  if (!u.Busy()) {
    // Only the shortest form of a scalar value is a character (no surrogates, nothing
    // past U+10FFFF): the range of the second byte depends on the first.
    u.lo = 0x80, u.hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      u.cp = b & 0x1f, u.need = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      u.cp = b & 0x0f, u.need = 2;
      if (b == 0xe0) u.lo = 0xa0;
      if (b == 0xed) u.hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      u.cp = b & 0x07, u.need = 3;
      if (b == 0xf0) u.lo = 0x90;
      if (b == 0xf4) u.hi = 0x8f;
    } else {
      return Step::Bad;
    }
    return Step::More;
  }
  if (b < u.lo || b > u.hi) {
    u = {};
    return Step::Bad;
  }
  u.cp = (u.cp << 6) | (b & 0x3f);
  u.lo = 0x80, u.hi = 0xbf;
  if (--u.need > 0) return Step::More;
  cp = u.cp;
  u = {};
  return Step::Done;
}

std::optional<Event> InputDecoder::Known(std::string_view seq) const {
  for (const auto& [bytes, key] : keys_)
    if (bytes == seq) return key;
  return std::nullopt;
}

bool InputDecoder::KnownPrefix(std::string_view seq) const {
  if (ProperPrefix(kBegin, seq) || ProperPrefix(kEnd, seq)) return true;
  for (const auto& [bytes, key] : keys_)
    if (ProperPrefix(bytes, seq)) return true;
  return false;
}

std::optional<InputDecoder::Clock::time_point> InputDecoder::Deadline() const {
  if (inPaste_) return last_ + (endSeen_ ? kPasteTail : kPasteSilence);
  // A paste's start cut between reads waits as long as a paste would.
  if (!esc_.empty()) return last_ + (esc_.size() >= 2 && ProperPrefix(kBegin, esc_) ? kPasteSilence : kEscDelay);
  if (utf8_.Busy()) return last_ + kSplitCharWait;
  return std::nullopt;
}

void InputDecoder::Feed(std::string_view bytes, Clock::time_point now, std::vector<Event>& out) {
  Expire(now, out);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (inPaste_)
      PasteByte(b);
    else
      KeyByte(b, now, out);
  }
  if (!bytes.empty()) last_ = now;
}

void InputDecoder::Expire(Clock::time_point now, std::vector<Event>& out) {
  auto due = Deadline();
  if (!due || now < *due) return;
  if (inPaste_) {
    EndPaste(out);
    return;
  }
  if (!esc_.empty()) {
    std::string seq = std::exchange(esc_, {});
    bool replay = std::exchange(replay_, false);
    bool dropped = std::exchange(dropEsc_, false);
    escLong_ = false;
    if (dropped) return;
    if (replay) {
      // Not a paste after all: what came after the Esc key is keys.
      for (char c : seq.substr(1)) KeyByte(static_cast<unsigned char>(c), now, out);
      return;
    }
    if (seq.size() == 1) {
      out.push_back(Event::Of(Key::Esc));
      lateEsc_ = now;
    } else if (seq.size() == 2) {
      out.push_back(Event::Char(char32_t(seq[1]), ModAlt));
    }
    return;
  }
  utf8_ = {};
  alt_ = false;
}

void InputDecoder::KeyByte(unsigned char b, Clock::time_point now, std::vector<Event>& out) {
  // A '[' soon after an ESC taken as the Esc key may be the rest of a paste's start.
  bool late = lateEsc_ && now - *lateEsc_ < kPasteSilence;
  lateEsc_.reset();
  if (!esc_.empty()) {
    EscByte(b, now, out);
    return;
  }
  if (utf8_.Busy()) {
    char32_t cp = 0;
    switch (Utf8Step(utf8_, b, cp)) {
      case Step::Done:
        if (auto e = KeyForChar(cp)) {
          if (alt_ && e->key == Key::Rune) e->mods |= ModAlt;
          out.push_back(*e);
        }
        alt_ = false;
        return;
      case Step::More: return;
      case Step::Bad: alt_ = false; break;  // the character is dropped; b starts afresh
    }
  }
  if (b == 0x1b) {
    esc_ = "\x1b";
    return;
  }
  if (late && b == '[') {
    esc_ = "\x1b[";
    replay_ = true;
    return;
  }
  if (b < 0x80) {
    if (auto e = KeyForChar(b)) out.push_back(*e);
    return;
  }
  char32_t cp = 0;
  (void)Utf8Step(utf8_, b, cp);  // a byte that starts no character is dropped alone
}

void InputDecoder::EscByte(unsigned char b, Clock::time_point now, std::vector<Event>& out) {
  const std::string s = esc_ + char(b);
  const size_t mark = out.size();
  // The sequence is over: a key it made is dropped when it began before a Drop.
  auto finish = [&] {
    esc_.clear();
    escLong_ = replay_ = false;
    if (std::exchange(dropEsc_, false)) out.resize(mark);
  };
  if (!escLong_ && s == kBegin) {
    bool cut = dropEsc_;
    finish();
    BeginPaste();
    cut_ = cut;
    return;
  }
  if (replay_) {
    if (ProperPrefix(kBegin, s)) {
      esc_ = s;
      return;
    }
    // Not a paste after all: what came after the Esc key is keys.
    bool dropped = dropEsc_;
    std::string rest = s.substr(1);
    finish();
    if (!dropped)
      for (char c : rest) KeyByte(static_cast<unsigned char>(c), now, out);
    return;
  }
  if (!escLong_) {
    if (s == kEnd) {  // its start was never seen
      finish();
      return;
    }
    if (auto e = Known(s)) {
      out.push_back(*e);
      finish();
      return;
    }
    if (KnownPrefix(s)) {
      esc_ = s;
      return;
    }
  }
  if (esc_.size() == 1) {
    if (b == '[' || b == 'O') {
      esc_ = s;
      return;
    }
    if (b >= 0x20 && b < 0x7f) {
      out.push_back(Event::Char(char32_t(b), ModAlt));
      finish();
      return;
    }
    if (b >= 0x80) {
      char32_t cp = 0;
      bool started = Utf8Step(utf8_, b, cp) == Step::More;
      if (!started) out.push_back(Event::Of(Key::Esc));  // the bad byte goes alone
      finish();
      alt_ = started;
      return;
    }
    // Another ESC or a control: the first ESC was the Esc key.
    out.push_back(Event::Of(Key::Esc));
    finish();
    KeyByte(b, now, out);
    return;
  }
  if (esc_[1] == 'O') {
    if (b >= 0x20 && b < 0x7f) {
      if (auto e = Ss3Key(char(b))) out.push_back(*e);
      finish();
      return;
    }
    out.push_back(Event::Char(U'O', ModAlt));
    finish();
    KeyByte(b, now, out);
    return;
  }
  // ESC [ parameters and intermediates, then one final byte.
  if (b >= 0x20 && b <= 0x3f) {
    if (esc_.size() < kMaxSeq)
      esc_ = s;
    else
      escLong_ = true;
    return;
  }
  if (b >= 0x40 && b <= 0x7e) {
    bool whole = !escLong_;
    if (whole)
      if (auto e = CsiKey(s)) out.push_back(*e);
    finish();
    return;
  }
  // Not a sequence after all: it is dropped and b stands for itself.
  finish();
  KeyByte(b, now, out);
}

void InputDecoder::PasteByte(unsigned char b) {
  if (esc_.empty()) {
    if (b == 0x1b) {
      utf8_ = {};
      esc_ = "\x1b";
      return;
    }
    PasteText(b);
    return;
  }
  // Inside a paste only its end marker counts; other sequences are dropped.
  const std::string s = esc_ + char(b);
  if (!escLong_ && s == kEnd) {
    esc_.clear();
    endSeen_ = true;
    return;
  }
  if (esc_.size() == 1) {
    esc_.clear();
    if (b == '[' || b == 'O') {
      esc_ = s;
    } else if (b == 0x1b) {
      esc_ = "\x1b";
    } else {
      PasteText(b);  // the ESC goes, b is text
    }
    return;
  }
  if (esc_[1] == '[' && b >= 0x20 && b <= 0x3f) {
    if (esc_.size() < kMaxSeq)
      esc_ = s;
    else
      escLong_ = true;
    return;
  }
  esc_.clear();
  escLong_ = false;
  if (b >= 0x20 && b < 0x7f) return;  // the final byte of a key: the key is dropped
  PasteByte(b);
}

void InputDecoder::PasteText(unsigned char b) {
  char32_t cp = 0;
  if (utf8_.Busy()) {
    switch (Utf8Step(utf8_, b, cp)) {
      case Step::Done: Append(cp); return;
      case Step::More: return;
      case Step::Bad: break;  // the character is dropped; b starts afresh
    }
  }
  if (b < 0x80) {
    Append(b);
    return;
  }
  (void)Utf8Step(utf8_, b, cp);
}

void InputDecoder::Append(char32_t ch) {
  // Line ends of any kind become '\n'; tabs stay; other controls are no text.
  if (ch == '\n' && pendingCR_) {
    pendingCR_ = false;
    return;
  }
  pendingCR_ = ch == '\r';
  if (ch == '\r') ch = '\n';
  if (ch != '\n' && ch != '\t' && IsControl(ch)) return;
  if (ch < 0x80) {
    if (text_.size() < kMaxPaste) text_ += char(ch);
    return;
  }
  std::string bytes = EncodeUtf8(std::u32string_view(&ch, 1));
  if (text_.size() + bytes.size() <= kMaxPaste) text_ += bytes;
}

void InputDecoder::BeginPaste() {
  inPaste_ = true;
  cut_ = endSeen_ = pendingCR_ = alt_ = false;
  utf8_ = {};
  text_.clear();
}

void InputDecoder::EndPaste(std::vector<Event>& out) {
  inPaste_ = endSeen_ = pendingCR_ = escLong_ = false;
  esc_.clear();
  utf8_ = {};
  std::string text = std::exchange(text_, {});
  if (!std::exchange(cut_, false) && !text.empty()) out.push_back(Event::Pasted(std::move(text)));
}

void InputDecoder::Drop(Clock::time_point now) {
  utf8_ = {};
  alt_ = false;
  lateEsc_.reset();
  if (inPaste_) {
    // The rest of the paste still comes and is still no keys; its end marker may be
    // under way in esc_.
    cut_ = true;
    text_.clear();
    last_ = now;
    return;
  }
  // A sequence under way may be a paste's start, whose paste must not become keys.
  if (!esc_.empty()) dropEsc_ = true;
}

void InputDecoder::Reset() {
  esc_.clear();
  escLong_ = replay_ = dropEsc_ = alt_ = false;
  lateEsc_.reset();
  utf8_ = {};
  inPaste_ = cut_ = endSeen_ = pendingCR_ = false;
  text_.clear();
}

}  // namespace tarnwig::tui
