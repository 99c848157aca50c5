/*
 * Tests the terminal input decoder by replaying timed reads and comparing the events it yields,
 * each shown as a key name or as "paste:" plus its text. Decode plays the event loop. Before each
 * read it calls Feed with no bytes at every deadline the decoder reports up to that read's time,
 * then feeds the read or calls Drop. After the last read it serves deadlines until none is left.
 * The table cases cover pastes, markers and UTF-8 characters cut between reads, escape sequences
 * and the silences that end them; the other tests cover added key strings, the paste length cap
 * and dropped input.
 */
#include "internal/tui/input_decoder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwig::tui {
namespace {

using Clock = InputDecoder::Clock;
using std::chrono::milliseconds;

// One read from the terminal: its bytes and when they came (ms from the start). A chunk
// with drop set is no read: the caller drops the pending input at that time.
struct Chunk {
  // Milliseconds after t0; Decode first serves every decoder deadline that is not later than this
  // time.
  int at = 0;
  std::string bytes;
  bool drop = false;
};

// Pastes are shown with their text so a case can check it; every other event goes by its Name(),
// as in Rune[d] or Ctrl+C.
std::string Show(const Event& e) { return e.key == Key::Paste ? "paste:" + e.text : e.Name(); }

// Feeds the reads as the loop does: before each read, and after the last, the decoder is
// called with no bytes whenever its deadline comes first. Afterwards it must need no call.
std::vector<std::string> Decode(InputDecoder& d, const std::vector<Chunk>& chunks) {
  // A default time point is the origin; LongPasteIsCut feeds at the same origin without Decode.
  const Clock::time_point t0{};
  std::vector<Event> events;
  auto until = [&](std::optional<Clock::time_point> limit) {
    // At most 100 empty feeds, so a decoder whose deadline keeps moving fails the test instead of
    // hanging it.
    for (int guard = 0; guard < 100; ++guard) {
      auto due = d.Deadline();
      // A deadline equal to the limit is served, a later one is left: with a deadline at 50 ms and
      // the next read at 40 ms, the loop stops and the read is fed first.
      if (!due || (limit && *due > *limit)) return;
      // No bytes, at exactly the deadline: this is how the decoder acts on a silence, as when a
      // lone ESC becomes Esc or a paste without an end marker closes.
      d.Feed({}, *due, events);
    }
    ADD_FAILURE() << "the deadline never settles";
  };
  for (const auto& c : chunks) {
    auto at = t0 + milliseconds(c.at);
    // Deadlines falling before a read are served before it, as the real loop would see them.
    until(at);
    if (c.drop) {
      // Drop gets no event vector; the drop cases expect nothing from what was pending, be it part
      // of a paste, a cut start marker, an ESC or half a character.
      d.Drop(at);
    } else {
      d.Feed(c.bytes, at, events);
    }
  }
  // No limit: every remaining deadline is served, so input still pending after the last read is
  // flushed.
  until(std::nullopt);
  // A deadline left now would need another call from the loop.
  EXPECT_FALSE(d.Deadline().has_value());
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(Show(e));
  return out;
}

std::vector<std::string> Decode(const std::vector<Chunk>& chunks) {
  InputDecoder d;
  return Decode(d, chunks);
}

const std::string B = "\x1b[200~";  // a paste's start
const std::string E = "\x1b[201~";  // and its end

TEST(InputDecoder, BytesBecomeKeysAndPastes) {
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {"keys typed ahead stay keys", {{0, "d\r"}}, {"Rune[d]", "Enter"}},
      {"a marked paste is text", {{0, B + "d\r" + E}}, {"paste:d\n"}},
      {"line ends of every kind become one \\n", {{0, B + "a\r\nb\rc\nd" + E}}, {"paste:a\nb\nc\nd"}},
      {"controls, bidi controls and keys in a paste are dropped, tabs kept",
       {{0, B + "a\x1b\x03\tb\x7f\xc2\x85\xe2\x80\xae\x1b[A\x1bOP\x1b[15~c" + E}},
       {"paste:a\tbc"}},
      {"non-ASCII text is kept", {{0, B + "grüße ✓" + E}}, {"paste:grüße ✓"}},
      {"keys around a paste stay keys", {{0, "x" + B + "q" + E}, {300, "q"}}, {"Rune[x]", "paste:q", "Rune[q]"}},
      {"an empty paste is nothing", {{0, B + E}}, {}},
      {"a stray end marker is nothing", {{0, E + "a"}}, {"Rune[a]"}},
      {"a second start marker inside a paste is nothing", {{0, B + "a" + B + "b" + E}}, {"paste:ab"}},
      {"C0 codes outside a paste are keys",
       {{0, "\t\x7f\x01\x03\x1a"}},
       {"Tab", "Backspace", "Ctrl+A", "Ctrl+C", "Ctrl+Z"}},

      // A paste whose end never comes ends after a silence; then keys act again.
      {"a paste start without end, then a key after the silence", {{0, B + "ab"}, {600, "q"}}, {"paste:ab", "Rune[q]"}},
      {"bytes within the silence are still pasted", {{0, B + "a"}, {400, "q"}, {1000, "q"}}, {"paste:aq", "Rune[q]"}},
      {"a slow paste with short gaps is one paste", {{0, B + "d"}, {400, "e"}, {800, "\r" + E}}, {"paste:de\n"}},
      {"an end marker cut after its ESC, 25 ms apart",
       {{0, B + "x\x1b"}, {25, "[201~"}, {300, "q"}},
       {"paste:x", "Rune[q]"}},
      {"an end marker one byte a read, 40 ms apart",
       {{0, B + "x\x1b"}, {40, "["}, {80, "2"}, {120, "0"}, {160, "1"}, {200, "~"}, {500, "q"}},
       {"paste:x", "Rune[q]"}},

      // What follows an end marker in the same burst is more of the paste.
      {"a paste holding an end marker and a line end", {{0, B + "x" + E + "\r" + E}}, {"paste:x\n"}},
      {"a paste holding an end marker and q", {{0, B + "x" + E + "q" + E}}, {"paste:xq"}},
      {"the burst after an end marker in a read of its own", {{0, B + "x" + E}, {5, "\r" + E}}, {"paste:x\n"}},

      // A paste's start cut between reads is still a start.
      {"a start marker cut inside, 100 ms apart", {{0, "\x1b[20"}, {100, "0~d\r" + E}}, {"paste:d\n"}},
      {"a start marker cut after its ESC, 40 ms apart", {{0, "\x1b"}, {40, "[200~d\r" + E}}, {"Esc", "paste:d\n"}},
      {"Esc then a typed [ is two keys", {{0, "\x1b"}, {40, "["}}, {"Esc", "Rune[[]"}},
      {"Esc then a typed [A is three keys", {{0, "\x1b"}, {40, "[A"}}, {"Esc", "Rune[[]", "Rune[A]"}},

      // A bad byte goes alone; a character cut between reads is joined.
      {"a byte that is not UTF-8 goes alone",
       {{0,
         "A\xff"
         "BCD"}},
       {"Rune[A]", "Rune[B]", "Rune[C]", "Rune[D]"}},
      {"a bad byte before a key", {{0, "\xff?"}}, {"Rune[?]"}},
      {"a bad byte in a paste",
       {{0, B +
                "A\xff"
                "BCD" +
                E}},
       {"paste:ABCD"}},
      {"a cut character is dropped, the next byte kept", {{0, "\xc3q\xe2\x82"}, {1, "\x1b[A"}}, {"Rune[q]", "Up"}},
      {"a surrogate or overlong form is no character",
       {{0,
         "\xed\xa0\x80\xc0\xaf"
         "a"}},
       {"Rune[a]"}},
      {"é split across reads 1 ms apart",
       {{0, "A\xc3"},
        {1,
         "\xa9"
         "BCD"}},
       {"Rune[A]", "Rune[é]", "Rune[B]", "Rune[C]", "Rune[D]"}},
      {"é split across reads 100 ms apart",
       {{0, "A\xc3"},
        {100,
         "\xa9"
         "B"}},
       {"Rune[A]", "Rune[é]", "Rune[B]"}},
      {"é split in a paste",
       {{0, B + "A\xc3"},
        {100,
         "\xa9"
         "B" +
             E}},
       {"paste:AéB"}},
      {"half a character then silence is nothing", {{0, "\xe2\x82"}, {700, "q"}}, {"Rune[q]"}},

      // Keys.
      {"a lone ESC is Esc", {{0, "\x1b"}}, {"Esc"}},
      {"ESC then a key after the escape delay", {{0, "\x1b"}, {40, "x"}}, {"Esc", "Rune[x]"}},
      {"two ESCs are two Esc keys", {{0, "\x1b\x1b"}}, {"Esc", "Esc"}},
      {"Alt+x", {{0, "\x1bx\x1b\xc3\xa9"}}, {"Alt+Rune[x]", "Alt+Rune[é]"}},
      {"arrows in both forms and with a modifier",
       {{0, "\x1b[A\x1bOB\x1b[1;2C\x1b[1;5D\x1b[Z"}},
       {"Up", "Down", "Shift+Right", "Ctrl+Left", "Backtab"}},
      {"an arrow cut between reads", {{0, "\x1b["}, {10, "B"}}, {"Down"}},
      {"home, end, page and edit keys",
       {{0, "\x1b[H\x1bOF\x1b[5~\x1b[6~\x1b[2~\x1b[3~\x1b[1~\x1b[4~"}},
       {"Home", "End", "PgUp", "PgDn", "Insert", "Delete", "Home", "End"}},
      {"F-keys", {{0, "\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~\x1b[1;2P"}}, {"F1", "F4", "F5", "F10", "F12", "Shift+F1"}},
      {"unknown and private sequences are nothing",
       {{0,
         "\x1b[?1;2c\x1b[99~\x1bOz"
         "a"}},
       {"Rune[a]"}},
      {"a sequence broken by a key", {{0, "\x1b[2\r"}}, {"Enter"}},
  };
  for (const auto& c : cases) {
    InputDecoder d;
    // A fresh decoder per case, so no state carries from one case to the next.
    EXPECT_EQ(Decode(d, c.chunks), c.want) << c.name;
    // After the final drain no case may leave the decoder in a paste, not even one whose end
    // marker never came.
    EXPECT_FALSE(d.InPaste()) << c.name;
  }
}

TEST(InputDecoder, TerminalKeyStringsComeFirst) {
  InputDecoder d;
  d.AddKey("\x1b[[A", Event::Of(Key::F1));  // a console's F1, a CSI form of nothing
  d.AddKey("\x1bOA", Event::Of(Key::Up));
  // Added strings win over the built-in parse. The later \x1b[ and [B, cut between reads 1 ms
  // apart, match no added string, and the case expects them to add no event.
  EXPECT_EQ(Decode(d, {{0, "\x1b[[A\x1bOA"}, {1, "\x1b["}, {2, "[B"}}), (std::vector<std::string>{"F1", "Up"}));
}

TEST(InputDecoder, LongPasteIsCut) {
  // Ten bytes over the cap, so a cut is visible.
  std::string text(InputDecoder::kMaxPaste + 10, 'x');
  InputDecoder d;
  std::vector<Event> out;
  // The whole paste comes in one read at the origin.
  d.Feed(B + text + E, {}, out);
  // An empty feed kPasteTail later gives the decoder its due call after the end marker; only then
  // is the single paste event expected.
  d.Feed({}, Clock::time_point{} + InputDecoder::kPasteTail, out);
  ASSERT_EQ(out.size(), 1u);
  // Each 'x' is one byte, so the text is cut to exactly kMaxPaste bytes.
  EXPECT_EQ(out[0].text.size(), InputDecoder::kMaxPaste);
}

TEST(InputDecoder, DroppedInputYieldsNothing) {
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    std::vector<std::string> want;
  } cases[] = {
      {"a paste cut in the middle whose end still comes",
       {{0, B + "d"}, {0, "", true}, {10, "\r" + E}, {300, "p"}},
       {"Rune[p]"}},
      {"a cut paste whose end went with the dropped bytes",
       {{0, B + "d"}, {0, "", true}, {10, "a"}, {700, "p"}},
       {"Rune[p]"}},
      {"a paste's start cut by the drop", {{0, "\x1b[20"}, {0, "", true}, {10, "0~d\r" + E}, {300, "p"}}, {"Rune[p]"}},
      {"an ESC before the drop", {{0, "\x1b"}, {0, "", true}, {10, "[A"}, {20, "p"}}, {"Rune[p]"}},
      {"half a character before the drop", {{0, "\xc3"}, {0, "", true}, {10, "\xa9p"}}, {"Rune[p]"}},
  };
  // The one-argument Decode gives each case a fresh decoder; every case expects only the key typed
  // after the drop.
  for (const auto& c : cases) EXPECT_EQ(Decode(c.chunks), c.want) << c.name;
}

}  // namespace
}  // namespace tarnwig::tui
