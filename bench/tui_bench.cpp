// Frame cost of a full 200x60 screen holding a large table, the update-queue round
// trip, the memory of a 100 000 x 10 table, and a kilobyte appended to a long log panel.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <thread>

#include "internal/tui/tui.hpp"

using namespace tarnwig::tui;

namespace {

void Fill(Table& t, int rows, int cols) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      TableCell cell;
      cell.text = r == 0 ? "HEAD" + std::to_string(c) : "r" + std::to_string(r) + "c" + std::to_string(c);
      cell.color = c % 2 ? colors::Aqua : colors::White;
      cell.align = Align::Center;
      cell.expansion = c == 1 ? 1 : 0;
      t.SetCell(r, c, std::move(cell));
    }
}

// Dashboard-like screen: header line, bordered table beside a list, footer line.
struct Screen200x60 {
  std::shared_ptr<MemoryScreen> screen = std::make_shared<MemoryScreen>(200, 60);
  Application app{screen};
  std::shared_ptr<Table> table = Table::New();
  explicit Screen200x60(int rows) {
    auto grid = Grid::New();
    grid->SetRows({1, 0, 1});
    grid->SetColumns({0, 30});
    auto header = TextView::New();
    header->SetTags(true);
    header->SetText("[::b]HEADER[::-] [yellow]status[-]");
    auto list = List::New();
    list->SetBorder(true);
    for (int i = 0; i < 8; ++i)
      list->AddItem("Item " + std::to_string(i), "secondary text", char32_t('a' + i), nullptr);
    auto footer = TextView::New();
    footer->SetText("footer");
    table->SetBorder(true);
    table->SetBorders(true);
    table->SetSelectable(true, false);
    Fill(*table, rows, 10);
    grid->AddItem(header, 0, 0, 1, 2);
    grid->AddItem(table, 1, 0, 1, 1, true);
    grid->AddItem(list, 1, 1, 1, 1);
    grid->AddItem(footer, 2, 0, 1, 2);
    app.SetRoot(grid);
    table->Select(rows / 2, 0);
  }
};

void BM_FrameWithTable(benchmark::State& state) {
  Screen200x60 s(int(state.range(0)));
  for (auto _ : state) s.app.Draw();
  state.SetLabel(std::to_string(state.range(0)) + " rows");
}
BENCHMARK(BM_FrameWithTable)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Moving the selection by one row, then the frame.
void BM_KeyAndFrameWithTable(benchmark::State& state) {
  Screen200x60 s(int(state.range(0)));
  bool down = true;
  for (auto _ : state) {
    s.app.Dispatch(Event::Of(down ? Key::Down : Key::Up));
    down = !down;
  }
}
BENCHMARK(BM_KeyAndFrameWithTable)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Post from another thread, run on the loop, redraw, release.
void BM_QueueRoundTrip(benchmark::State& state) {
  auto screen = std::make_shared<MemoryScreen>(80, 24);
  auto app = std::make_shared<Application>(screen);
  auto view = TextView::New();
  view->SetText("idle");
  app->SetRoot(view);
  std::thread loop([&] { (void)app->Run(); });
  int n = 0;
  for (auto _ : state) {
    auto st = app->QueueUpdateDraw([&] { ++n; });
    if (!st) state.SkipWithError(st.error().what().c_str());
  }
  app->Stop();
  loop.join();
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_QueueRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Heap in use plus the blocks malloc maps on their own (a large row index is one of those).
size_t HeapInUse() {
  auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_TableMemory(benchmark::State& state) {
  double mb = 0;
  for (auto _ : state) {
    size_t before = HeapInUse();
    auto t = Table::New();
    Fill(*t, 100000, 10);
    mb = double(HeapInUse() - before) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(t);
  }
  state.counters["MB"] = mb;
}
BENCHMARK(BM_TableMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A log panel holding a day's activity log (2 MB), then the next kilobyte appended and
// the frame drawn, as the activity-log panel's tail does once a second.
void BM_AppendToLongLog(benchmark::State& state) {
  auto screen = std::make_shared<MemoryScreen>(200, 60);
  Application app{screen};
  auto log = TextView::New();
  log->SetTags(true);
  log->SetBorder(true);
  app.SetRoot(log);
  std::string line = "2026/12/16 21:37:15 [HETZNER] Running: hcloud server list -o json (took 412 ms) [ok[]\n";
  std::string day;
  while (day.size() < (2u << 20)) day += line;
  log->Append(day);
  app.Draw();
  std::string chunk;
  while (chunk.size() < 1024) chunk += line;
  for (auto _ : state) {
    log->Append(chunk);
    app.Draw();
  }
}
BENCHMARK(BM_AppendToLongLog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
