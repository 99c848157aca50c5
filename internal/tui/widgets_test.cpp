#include <gtest/gtest.h>

#include "internal/tui/application.hpp"
#include "internal/tui/frame.hpp"
#include "internal/tui/layout.hpp"
#include "internal/tui/list.hpp"
#include "internal/tui/modal.hpp"
#include "internal/tui/pages.hpp"
#include "internal/tui/table.hpp"
#include "internal/tui/textview.hpp"

namespace tarnwig::tui {
namespace {

struct Harness {
  std::shared_ptr<MemoryScreen> screen;
  Application app;
  Harness(int w, int h, WidgetPtr root) : screen(std::make_shared<MemoryScreen>(w, h)), app(screen) {
    app.SetRoot(std::move(root));
    app.Draw();
  }
  void Key(Key k) { app.Dispatch(Event::Of(k)); }
};

TableCell Text(std::string s) {
  TableCell c;
  c.text = std::move(s);
  return c;
}

TEST(Table, SelectionIncludesHeaderAndSkipsUnselectableRows) {
  auto t = Table::New();
  t->SetSelectable(true, false);
  t->SetSelectedStyle(Style{colors::White, colors::Navy, 0});
  t->SetCell(0, 0, Text("NAME"));
  t->SetCell(1, 0, Text("alpha"));
  TableCell hint = Text("no boxes");
  hint.selectable = false;
  t->SetCell(2, 0, hint);
  t->SetCell(3, 0, Text("gamma"));
  std::vector<std::pair<int, int>> chosen;
  t->SetSelectedFunc([&](int r, int c) { chosen.push_back({r, c}); });
  Harness h(20, 6, t);
  EXPECT_EQ(t->GetSelection(), (std::pair{0, 0}));
  h.Key(Key::Enter);
  h.Key(Key::Down);
  h.Key(Key::Down);  // skips the unselectable row
  EXPECT_EQ(t->GetSelection(), (std::pair{3, 0}));
  h.Key(Key::Enter);
  EXPECT_EQ(chosen, (std::vector<std::pair<int, int>>{{0, 0}, {3, 0}}));
  auto pos = h.screen->Find("gamma");
  ASSERT_TRUE(pos);
  EXPECT_EQ(h.screen->StyleAt(pos->first, pos->second).bg, colors::Navy);
  h.Key(Key::Home);
  EXPECT_EQ(t->GetSelection(), (std::pair{0, 0}));
  h.Key(Key::End);
  EXPECT_EQ(t->GetSelection(), (std::pair{3, 0}));
  // Clear keeps the selection index.
  t->Clear();
  EXPECT_EQ(t->GetRowCount(), 0);
  EXPECT_EQ(t->GetSelection(), (std::pair{3, 0}));
}

TEST(Table, BordersExpansionAndAlignment) {
  auto t = Table::New();
  t->SetBorders(true);
  TableCell a = Text("A");
  a.expansion = 1;
  a.align = Align::Center;
  t->SetCell(0, 0, a);
  TableCell b = Text("BB");
  b.align = Align::Right;
  t->SetCell(0, 1, b);
  Harness h(12, 4, t);
  // 12 columns: 3 border lines, BB takes 2, A's column the spare 7.
  EXPECT_EQ(h.screen->Line(0), "┌───────┬──┐");
  EXPECT_EQ(h.screen->Line(1), "│   A   │BB│");
  EXPECT_EQ(h.screen->Line(2), "└───────┴──┘");
}

// Only the shrinking column gives way to a narrow table, never below its minimum.
TEST(Table, ShrinkColumnCutsWithAnEllipsis) {
  struct Case {
    int width, shrink;
    const char* want;
  } cases[] = {
      {14, 0, "│abcdefghij│X│"},  // fits: nothing cut
      {10, 0, "│abcde…│X│"},
      {7, 0, "│abc…│X"},       // at its minimum of 4, the table still too wide
      {10, -1, "│abcdefghi"},  // no shrinking column: the others go off
  };
  for (const auto& c : cases) {
    auto t = Table::New();
    t->SetBorders(true);
    t->SetShrinkColumn(c.shrink, 4);
    TableCell name = Text("abcdefghij");
    name.align = Align::Center;
    t->SetCell(0, 0, name);
    t->SetCell(0, 1, Text("X"));
    Harness h(c.width, 3, t);
    EXPECT_EQ(h.screen->Line(1), c.want) << c.width;
  }
}

// A terminal that applies the bidirectional controls would show "invoiceexe.pdf": none
// reaches the screen, whichever widget draws the text.
TEST(Table, BidiControlsNeverReachTheScreen) {
  auto t = Table::New();
  t->SetCell(0, 0, Text("invoice\u202efdp.exe"));
  t->SetCell(1, 0, Text("\u202a\u202b\u202c\u202dx\u2066\u2067\u2068\u2069y"));
  auto tv = TextView::New();
  tv->SetText("log \u202e[VULTR] cba\n");
  auto root = Flex::New(Flex::Direction::Rows);
  root->AddItem(t, 2, 0, false);
  root->AddItem(tv, 1, 0, false);
  Harness h(20, 3, root);
  EXPECT_EQ(h.screen->Line(0), "invoicefdp.exe      ");
  EXPECT_EQ(h.screen->Line(1), "xy                  ");
  EXPECT_EQ(h.screen->Line(2), "log [VULTR] cba     ");

  // Drawn one character at a time, it is not kept as a mark on the cell before it either.
  CellGrid grid(4, 1);
  Canvas canvas(grid);
  EXPECT_EQ(canvas.Put(0, 0, U'a', {}), 1);
  EXPECT_EQ(canvas.Put(1, 0, U'\u202e', {}), 0);
  EXPECT_EQ(grid.At(0, 0).combining, 0u);
}

// A computed table: no cells are stored at all.
class Counting : public TableContent {
 public:
  int rows;
  mutable int reads = 0;
  explicit Counting(int n) : rows(n) {}
  int RowCount() const override { return rows; }
  int ColumnCount() const override { return 3; }
  bool GetCell(int r, int c, TableCell& out) const override {
    ++reads;
    out = TableCell{};
    out.text = "r" + std::to_string(r) + "c" + std::to_string(c);
    return true;
  }
};

TEST(Table, DrawsOnlyVisibleRows) {
  auto content = std::make_shared<Counting>(100000);
  auto t = Table::New();
  t->SetContent(content);
  t->SetSelectable(true, false);
  Harness h(40, 10, t);
  EXPECT_LE(content->reads, 10 * 3 * 2);
  content->reads = 0;
  h.Key(Key::End);
  EXPECT_EQ(t->GetSelection().first, 99999);
  EXPECT_TRUE(h.screen->Contains("r99999c2"));
  h.Key(Key::PgUp);
  EXPECT_EQ(t->GetSelection().first, 99989);
  EXPECT_LE(content->reads, 1000);
}

TEST(List, ShortcutsEnterAndFocusOnlyHighlight) {
  auto list = List::New();
  list->SetBorder(true);
  list->SetTitle(" [::b]ACTIONS[::-] ");
  list->SetSelectedFocusOnly(true);
  list->SetHighlightFullLine(true);
  list->SetSelectedBackgroundColor(colors::Navy);
  std::vector<std::string> ran;
  list->AddItem("Refresh", "reload the list", 'r', [&] { ran.push_back("refresh"); });
  list->AddItem("Delete", "remove a box", 'd', [&] { ran.push_back("delete"); });
  auto other = Box::New();
  auto flex = Flex::New();
  flex->AddItem(list, 0, 1, true);
  flex->AddItem(other, 5, 0);
  Harness h(40, 8, flex);
  EXPECT_TRUE(h.screen->Contains("ACTIONS"));
  EXPECT_TRUE(h.screen->Contains("reload the list"));
  auto pos = h.screen->Find("Refresh");
  ASSERT_TRUE(pos);
  EXPECT_EQ(h.screen->StyleAt(1, pos->second).bg, colors::Navy);  // full width
  h.app.Dispatch(Event::Char('d'));
  EXPECT_EQ(list->GetCurrentItem(), 1);
  h.Key(Key::Up);
  h.Key(Key::Enter);
  EXPECT_EQ(ran, (std::vector<std::string>{"delete", "refresh"}));
  h.app.SetFocus(other);
  h.app.Draw();
  EXPECT_NE(h.screen->StyleAt(1, pos->second).bg, colors::Navy);
}

TEST(TextView, AppendFollowsEndAndScrolls) {
  auto tv = TextView::New();
  tv->SetTags(true);
  Harness h(20, 3, tv);
  for (int i = 0; i < 10; ++i) tv->Append("[green]line" + std::to_string(i) + "[-]\n");
  h.app.Draw();
  EXPECT_EQ(h.screen->Line(2).substr(0, 5), "line9");
  EXPECT_EQ(h.screen->StyleAt(0, 2).fg, colors::Green);
  h.Key(Key::PgUp);
  EXPECT_EQ(h.screen->Line(2).substr(0, 5), "line6");
  tv->Append("line10\n");  // appending follows the end again
  h.app.Draw();
  EXPECT_EQ(h.screen->Line(2).substr(0, 6), "line10");
  h.Key(Key::Home);
  EXPECT_EQ(h.screen->Line(0).substr(0, 5), "line0");
  tv->SetText("[AWS] ok [14:03:07]");
  tv->SetAlign(Align::Center);
  h.app.Draw();
  EXPECT_EQ(h.screen->Line(0), "[AWS] ok [14:03:07] ");
}

// What a text view shows of a text parsed whole: the last maxLines of its lines (0: all)
// wrapped to the width, no empty last line after a final line end.
std::vector<StyledLine> ShownWhole(const std::string& text, bool tags, int width, std::size_t maxLines = 0) {
  auto lines = ParseTagged(text, Style{colors::White, {}, AttrNone}, tags);
  if (lines.size() > 1 && text.ends_with('\n')) lines.pop_back();
  const std::size_t from = maxLines && lines.size() > maxLines ? lines.size() - maxLines : 0;
  std::vector<StyledLine> out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (LineWidth(lines[i]) <= width) {
      out.push_back(lines[i]);
      continue;
    }
    for (auto& part : WrapLine(lines[i], width)) out.push_back(part);
  }
  return out;
}

// The screen's rows are the wanted rows, text and colours, then blank.
void ExpectRows(const MemoryScreen& screen, const std::vector<StyledLine>& want, int width, int height,
                const std::string& label) {
  ASSERT_LE(want.size(), static_cast<std::size_t>(height)) << label;
  for (int y = 0; y < height; ++y) {
    std::string row;
    int x = 0;
    if (static_cast<std::size_t>(y) < want.size()) {
      for (const auto& span : want[static_cast<std::size_t>(y)]) {
        row += EncodeUtf8(span.text);
        for (char32_t r : span.text) {
          EXPECT_EQ(screen.StyleAt(x, y).fg, span.style.fg) << label << " at " << x << "," << y;
          x += RuneWidth(r);
        }
      }
    }
    row.append(static_cast<std::size_t>(width - x), ' ');
    ASSERT_EQ(screen.Line(y), row) << label << " line " << y;
  }
}

// A log arrives in pieces that cut lines, tags and characters anywhere.
const std::string kPiecedLog =
    "[green]first line, long enough to wrap[-]\n[red]red on\ntwo lines[-] then plain\n\n"
    "caf\xc3\xa9 [::b]bold[::-] end\n[yellow]still\nopen at the end";

TEST(TextView, AppendedPiecesShowAsTheWholeText) {
  // What shows must be what the whole text shows, with the tag state carried across line
  // ends.
  const std::string& whole = kPiecedLog;
  struct Case {
    std::size_t piece;
    bool tags;
    int width;
  } cases[] = {{1, true, 12}, {3, true, 12}, {7, true, 30}, {whole.size(), true, 12}, {5, false, 12}};
  for (const auto& c : cases) {
    auto pieces = TextView::New();
    pieces->SetTags(c.tags);
    Harness got(c.width, 16, pieces);
    for (std::size_t at = 0; at < whole.size(); at += c.piece) {
      pieces->Append(whole.substr(at, c.piece));
      got.app.Draw();  // each piece drawn, as the log panel's tail does
    }
    pieces->ScrollToBeginning();
    got.app.Draw();
    ExpectRows(*got.screen, ShownWhole(whole, c.tags, c.width), c.width, 16, "piece " + std::to_string(c.piece));
  }
  // A new text or colour parses it all anew.
  auto tv = TextView::New();
  tv->SetTags(true);
  tv->Append("[green]old\n");
  Harness h(10, 2, tv);
  tv->SetText("new\n");
  tv->SetTextColor(colors::Aqua);
  h.app.Draw();
  EXPECT_EQ(h.screen->Line(0), "new       ");
  EXPECT_EQ(h.screen->StyleAt(0, 0).fg, colors::Aqua);
}

TEST(TextView, EveryScrolledWindowShowsTheWholeTextsRows) {
  // A window that starts inside a wrapped line, or in the text after the last line end,
  // shows the same rows and colours as the whole text wrapped at once.
  const std::string& whole = kPiecedLog;
  const int width = 12, height = 3;
  const auto want = ShownWhole(whole, true, width);
  auto tv = TextView::New();
  tv->SetTags(true);
  Harness h(width, height, tv);
  for (std::size_t at = 0; at < whole.size(); at += 5) tv->Append(whole.substr(at, 5));
  h.Key(Key::Home);
  for (std::size_t top = 0; top + height <= want.size(); ++top) {
    ExpectRows(*h.screen, std::vector<StyledLine>(want.begin() + long(top), want.begin() + long(top) + height), width,
               height, "top " + std::to_string(top));
    h.Key(Key::Down);
  }
}

TEST(TextView, LineLimitKeepsTheNewestLinesAsTheWholeTextShowsThem) {
  // Dropped lines take their rows with them; a tag they left open still colours what
  // follows. Drawn after each piece, the rows shown so far are trimmed; never drawn, only
  // the kept text is read.
  const std::string& whole = kPiecedLog;
  struct Case {
    std::size_t piece, maxLines;
    bool tags, drawEach;
    int width;
  } cases[] = {
      {1, 2, true, true, 12},  {3, 5, true, true, 12},  {7, 1, true, true, 30},   {whole.size(), 2, true, true, 12},
      {4, 5, true, false, 12}, {5, 2, false, true, 12}, {6, 100, true, true, 12},
  };
  for (const auto& c : cases) {
    const std::string label = "piece " + std::to_string(c.piece) + " max " + std::to_string(c.maxLines);
    auto tv = TextView::New();
    tv->SetTags(c.tags);
    tv->SetMaxLines(c.maxLines);
    Harness got(c.width, 16, tv);
    for (std::size_t at = 0; at < whole.size(); at += c.piece) {
      tv->Append(whole.substr(at, c.piece));
      if (c.drawEach) got.app.Draw();
    }
    tv->ScrollToBeginning();
    got.app.Draw();
    ExpectRows(*got.screen, ShownWhole(whole, c.tags, c.width, c.maxLines), c.width, 16, label);
    EXPECT_TRUE(whole.ends_with(tv->GetText())) << label;
    // A new width wraps the kept lines anew, from the tag state the dropped ones left.
    got.screen->Resize(c.width + 3, 16);
    got.app.Draw();
    ExpectRows(*got.screen, ShownWhole(whole, c.tags, c.width + 3, c.maxLines), c.width + 3, 16, label + " wider");
  }
}

TEST(TextView, LineLimitKeepsAScrolledViewOnItsRows) {
  auto tv = TextView::New();
  tv->SetText("l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\n");
  Harness h(4, 2, tv);
  tv->SetScrollable(true);
  h.Key(Key::Down);
  h.Key(Key::Down);
  h.Key(Key::Down);
  EXPECT_EQ(h.screen->Line(0), "l3  ");
  tv->SetMaxLines(6);  // l0 and l1 go
  h.app.Draw();
  EXPECT_EQ(h.screen->Line(0), "l3  ");
  tv->SetMaxLines(3);  // l3 goes too: the oldest kept line shows
  h.app.Draw();
  EXPECT_EQ(h.screen->Line(0), "l5  ");
  EXPECT_EQ(tv->GetText(), "l5\nl6\nl7\n");
}

TEST(TextView, WrapsWordsAndCentres) {
  auto tv = TextView::New();
  tv->SetAlign(Align::Center);
  tv->SetText("alpha beta gamma");
  Harness h(12, 3, tv);
  EXPECT_EQ(h.screen->Line(0), " alpha beta ");
  EXPECT_EQ(h.screen->Line(1), "   gamma    ");
}

TEST(Modal, ButtonsEscAndOwnCapture) {
  struct Case {
    std::vector<Key> keys;
    int index;
    std::string label;
  } cases[] = {
      {{Key::Enter}, 0, "Yes"},
      {{Key::Right, Key::Enter}, 1, "No"},
      {{Key::Tab, Key::Tab, Key::Enter}, 0, "Yes"},
      {{Key::Left, Key::Enter}, 1, "No"},
      {{Key::Esc}, -1, ""},
  };
  for (const auto& c : cases) {
    auto m = Modal::New();
    m->SetText("Delete [yellow]box[-]?\n\nThis cannot be undone.");
    m->AddButtons({"Yes", "No"});
    int gotIndex = -9;
    std::string gotLabel = "unset";
    m->SetDoneFunc([&](int i, const std::string& l) { gotIndex = i, gotLabel = l; });
    Harness h(50, 12, m);
    EXPECT_TRUE(h.screen->Contains("Delete box?"));
    EXPECT_TRUE(h.screen->Contains("This cannot be undone."));
    for (Key k : c.keys) h.Key(k);
    EXPECT_EQ(gotIndex, c.index);
    EXPECT_EQ(gotLabel, c.label);
  }
  auto m = Modal::New();
  m->AddButtons({"OK"});
  bool done = false;
  m->SetDoneFunc([&](int, const std::string&) { done = true; });
  m->SetInputCapture([](const Event& ev) -> std::optional<Event> {
    if (ev.key == Key::Enter) return std::nullopt;
    return ev;
  });
  Harness h(30, 8, m);
  h.Key(Key::Enter);
  EXPECT_FALSE(done);
}

TEST(Frame, HeaderFooterAroundInner) {
  auto inner = TextView::New();
  inner->SetText("body");
  auto f = Frame::New(inner);
  f->AddText("top", true, Align::Left, colors::Yellow);
  f->AddText("bottom", false, Align::Right, colors::White);
  Harness h(10, 4, f);
  EXPECT_EQ(h.screen->Line(0), "top       ");
  EXPECT_EQ(h.screen->Line(1), "body      ");
  EXPECT_EQ(h.screen->Line(3), "    bottom");
  EXPECT_EQ(h.screen->StyleAt(0, 0).fg, colors::Yellow);
  EXPECT_EQ(h.app.GetFocus(), inner);
}

TEST(Layout, DistributeSizes) {
  struct Case {
    std::vector<int> specs;
    int total;
    std::vector<int> want;
  } cases[] = {
      {{1, 0, 1}, 10, {1, 8, 1}}, {{0, 0, 0}, 10, {3, 3, 4}},      {{-1, -3, -1}, 10, {2, 6, 2}},
      {{5, 0}, 3, {5, 0}},        {{0, 55, 0}, 100, {22, 55, 23}},
  };
  for (const auto& c : cases) EXPECT_EQ(DistributeSizes(c.specs, c.total), c.want);
}

TEST(Layout, ShrinkToFit) {
  struct Case {
    std::vector<int> sizes, mins;
    int total;
    std::vector<int> want;
  } cases[] = {
      {{10, 0, 10}, {4, 6, 4}, 26, {10, 0, 10}},  // fits
      {{10, 0, 10}, {4, 6, 4}, 20, {7, 0, 7}},    // each gives half the shortfall
      {{10, 0, 4}, {2, 6, 2}, 16, {7, 0, 3}},     // by how far each can shrink
      {{10, 0, 10}, {4, 6, 4}, 10, {4, 0, 4}},    // never below the minimum
      {{10, 0, 10}, {-1, 6, 4}, 20, {10, 0, 4}},  // no minimum: keeps its size
      {{5, 0}, {0, -1}, 1, {1, 0}},               // a fixed size never reaches 0
  };
  for (const auto& c : cases) EXPECT_EQ(ShrinkToFit(c.sizes, c.mins, c.total), c.want) << c.total;
}

TEST(Layout, FlexItemsShrinkToTheirMinimum) {
  auto bar = Flex::New(Flex::Direction::Columns);
  auto a = TextView::New(), grow = TextView::New(), b = TextView::New();
  bar->AddItem(a, 10, 0);
  bar->AddItem(grow, 0, 1);
  bar->AddItem(b, 10, 0);
  bar->SetItemMinSize(a, 4);
  bar->SetItemMinSize(grow, 6);
  bar->SetItemMinSize(b, 4);
  Harness h(20, 1, bar);
  EXPECT_EQ(a->GetRect().width, 7);
  EXPECT_EQ(grow->GetRect(), (Rect{7, 0, 6, 1}));
  EXPECT_EQ(b->GetRect(), (Rect{13, 0, 7, 1}));
  h.screen->Resize(40, 1);
  h.app.Draw();
  EXPECT_EQ(a->GetRect().width, 10);
  EXPECT_EQ(grow->GetRect().width, 20);
}

TEST(Layout, GridAndFlexPlaceItemsAndPaintSpacers) {
  auto grid = Grid::New();
  grid->SetRows({1, 0, 1});
  grid->SetColumns({0, 6});
  auto header = TextView::New();
  header->SetText("HEADER");
  auto side = TextView::New();
  side->SetText("SIDE");
  auto footer = TextView::New();
  footer->SetText("FOOT");
  auto body = Flex::New(Flex::Direction::Rows);
  body->SetBackgroundColor(colors::Maroon);
  auto main = TextView::New();
  main->SetText("MAIN");
  body->AddItem(nullptr, 0, 1);
  body->AddItem(main, 1, 0, true);
  body->AddItem(nullptr, 0, 1);
  grid->AddItem(header, 0, 0, 1, 2);
  grid->AddItem(body, 1, 0, 1, 1, true);
  grid->AddItem(side, 1, 1, 1, 1);
  grid->AddItem(footer, 2, 0, 1, 2);
  Harness h(16, 5, grid);
  EXPECT_EQ(h.screen->Find("HEADER"), (std::pair{0, 0}));
  EXPECT_EQ(h.screen->Find("SIDE"), (std::pair{10, 1}));
  EXPECT_EQ(h.screen->Find("MAIN"), (std::pair{0, 2}));
  EXPECT_EQ(h.screen->Find("FOOT"), (std::pair{0, 4}));
  EXPECT_EQ(h.screen->StyleAt(0, 1).bg, colors::Maroon);
  EXPECT_EQ(h.app.GetFocus(), main);
}

}  // namespace
}  // namespace tarnwig::tui
