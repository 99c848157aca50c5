// A small program on the real terminal for the end-to-end test of the widget layer:
// a table, a status line that shows the screen size, a modal ("m"), a child program
// run while the UI is suspended ("s") and quit ("q").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "internal/platform/process.hpp"
#include "internal/tui/tui.hpp"

using namespace tarnwig;
using namespace tarnwig::tui;

namespace {

// Prints the screen size it was drawn at, so a test can see the relayout.
class SizeLine : public Widget {
 public:
  // Set by the modal and shell callbacks on the loop thread, and shown in the middle of the status
  // line.
  std::string note = "ready";

 protected:
  // The size shown is the whole canvas grid, not the inner rectangle. The note passes through
  // Escape before it is printed.
  void DrawContent(Canvas& canvas, Rect inner) override {
    std::string s = "size=" + std::to_string(canvas.Grid().Width()) + "x" + std::to_string(canvas.Grid().Height()) +
                    " | " + Escape(note) + " | m modal | s shell | q quit";
    canvas.Print(inner.x, inner.y, inner.width, s, Style{colors::Yellow, {}, 0});
  }
};

}  // namespace

int main() {
  // When TUI_DEMO_PIDFILE is set, the process id and a newline are written to that file before the
  // UI starts.
  if (const char* pidFile = std::getenv("TUI_DEMO_PIDFILE")) std::ofstream(pidFile) << ::getpid() << "\n";

  Application app;
  auto pages = Pages::New();

  auto table = Table::New();
  table->SetBorder(true);
  table->SetTitle(" [::b]ITEMS[::-] ");
  table->SetBorders(true);
  table->SetSelectable(true, false);
  table->SetSelectedStyle(Style{colors::White, colors::Navy, 0});
  // The third header and column hold block and double-width characters, so they test column
  // widths.
  const char* headers[] = {"ID", "NAME", "WIDE ▄▀█"};
  for (int c = 0; c < 3; ++c) {
    TableCell h;
    h.text = headers[c];
    h.bold = true;
    h.color = colors::Black;
    h.background = colors::Olive;
    h.hasBackground = true;
    h.align = Align::Center;
    h.expansion = c == 1 ? 1 : 0;
    table->SetCell(0, c, h);
  }
  // Adds 1000 rows, more than a screen shows. Ids are zero-padded to four digits ("row-0007"),
  // which fits the 16-byte buffer.
  for (int r = 1; r <= 1000; ++r) {
    char id[16];
    std::snprintf(id, sizeof id, "row-%04d", r);
    TableCell a;
    a.text = id;
    TableCell b;
    b.text = "[green]item[-] " + std::to_string(r);
    b.expansion = 1;
    TableCell w;
    w.text = "日本";
    table->SetCell(r, 0, a);
    table->SetCell(r, 1, b);
    table->SetCell(r, 2, w);
  }

  auto status = std::make_shared<SizeLine>();
  auto main = Flex::New(Flex::Direction::Rows);
  // The table takes all rows left over after the status line's single fixed row.
  main->AddItem(table, 0, 1, true);
  main->AddItem(status, 1, 0);
  pages->AddPage("main", main, true, true);

  // The capture sees each key before any widget does. Returning nullopt consumes the key, and any
  // other key passes on unchanged.
  app.SetInputCapture([&](const Event& ev) -> std::optional<Event> {
    if (ev.key == Key::CtrlC || ev.IsRune('q')) {
      app.Stop();
      return std::nullopt;
    }
    if (ev.IsRune('m')) {
      auto modal = Modal::New();
      modal->SetText("Proceed?\n\n[yellow]with the demo[-]");
      modal->AddButtons({"OK", "Cancel"});
      // Captures by reference; status and pages live until main returns. An empty label shows as
      // "none", and the modal page is removed after any choice.
      modal->SetDoneFunc([&](int, const std::string& label) {
        status->note = "chose: " + (label.empty() ? std::string("none") : label);
        pages->RemovePage("modal");
      });
      pages->AddPage("modal", modal, true, true);
      return std::nullopt;
    }
    if (ev.IsRune('s')) {
      // The child runs while the UI is suspended. The note then shows the child's exit code, or
      // the error text if it could not run.
      app.Suspend([&] {
        auto rc = platform::RunInteractive({"sh", "-c", "echo child-ran; read x"});
        status->note = rc ? "child exit " + std::to_string(*rc) : rc.error().what();
      });
      return std::nullopt;
    }
    return ev;
  });

  app.SetRoot(pages);
  // A failed Run prints its error to stderr and exits with 1; a normal stop prints "demo finished"
  // and exits with 0.
  auto st = app.Run();
  if (!st) {
    std::fprintf(stderr, "tui demo: %s\n", st.error().what().c_str());
    return 1;
  }
  std::printf("demo finished\n");
  return 0;
}
