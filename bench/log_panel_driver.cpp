// The built program in a tmux pane against the fake hcloud, with an activity log of today
// that is already long when it starts:
//   BM_LogPanelMemory/<start MB>/<more MB>: the program's resident memory once it is idle
//     and the ACTIVITY LOG panel shows the log's last line, then the same after that many
//     more megabytes are appended; its peak, how long each took and the CPU the program
//     used for it (its own clock, from /proc).
// TARNWIG_DRIVER_BIN picks another binary (an older build, say). Needs tmux.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/driver.hpp"
#include "bench/stats.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwig::bench::Clock;
using tarnwig::bench::CpuMs;
using tarnwig::bench::Ms;
using tarnwig::bench::Pane;
using tarnwig::bench::StatusMB;

// A home signed in to the fake hcloud, the install questions off.
struct Home {
  fs::path dir, bin, logs;
  std::vector<std::string> env;
  Home() {
    dir = fs::temp_directory_path() / ("tarnwig-log-driver-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    bin = dir / "bin";
    fs::create_directories(bin);
    tarnwig::bench::LinkSystemTools(bin, {"bash", "sh", "sed", "tr", "dirname", "grep", "cat", "sleep", "cp", "head"});
    const fs::path src = TARNWIG_SOURCE_DIR;
    for (const char* f : {"hcloud", "lib.sh"}) fs::copy_file(src / "tests/fakes" / f, bin / f);
    logs = tarnwig::bench::WriteQuietConfig(dir) / "logs";
    fs::create_directories(logs);
    fs::create_directories(dir / "hcloud-state");
    env = tarnwig::bench::BaseEnv(dir, bin);
    env.push_back("FAKE_HCLOUD_FIXTURES=" + (src / "tests/fixtures/hetzner").string());
    env.push_back("FAKE_HCLOUD_STATE=" + (dir / "hcloud-state").string());
    // The program names today's file by its local date, as this driver does.
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  }
  ~Home() { fs::remove_all(dir); }
  std::string Env() const {
    std::string all;
    for (const auto& kv : env) all += "'" + kv + "' ";
    return all;
  }
  fs::path TodayLog() const {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
    return logs / name;
  }
};

// Appends about `bytes` of activity-log lines, then the line `last`.
void AppendLog(const fs::path& file, std::size_t bytes, const std::string& last) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  std::string block;
  char line[160];
  for (std::size_t n = 0, written = 0; written < bytes; ++n) {
    int len = std::snprintf(line, sizeof line,
                            "[%02zu:%02zu:%02zu] [HETZNER] server list: 3 boxes in fsn1, nbg1 (request %07zu)\n",
                            n / 3600 % 24, n / 60 % 60, n % 60, n);
    block.append(line, static_cast<std::size_t>(len));
    written += static_cast<std::size_t>(len);
    if (block.size() > (1u << 20) || written >= bytes) {
      out << block;
      block.clear();
    }
  }
  out << last << '\n';
}

// The file's last line.
std::string LastLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<long long>(in.tellg());
  const long long from = size > 4096 ? size - 4096 : 0;
  in.seekg(from);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  return tail.substr(tail.rfind('\n') + 1);
}

// Waits until the program has used no CPU for a second and its panel shows the log's
// last line (the program logs lines of its own after any line of the driver's, so the
// end is what shows); returns when it last worked, or nothing after the limit.
std::optional<Clock::time_point> CaughtUp(Pane& pane, int pid, const fs::path& log, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  double last = CpuMs(pid);
  auto busy = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double now = CpuMs(pid);
    if (now != last) busy = Clock::now();
    last = now;
    if (Clock::now() - busy >= std::chrono::seconds(1) && pane.Screen().find(LastLine(log)) != std::string::npos)
      return busy;
  }
  return std::nullopt;
}

void BM_LogPanelMemory(benchmark::State& state) {
  const std::size_t startBytes = std::size_t(state.range(0)) << 20, moreBytes = std::size_t(state.range(1)) << 20;
  const auto limit = std::chrono::seconds(900);
  std::vector<double> rssStart, rssMore, peak, startS, moreS, startCpu, moreCpu;
  for (auto _ : state) {
    Home home;
    const fs::path log = home.TodayLog();
    AppendLog(log, startBytes, "LOGBENCH first end");
    auto t0 = Clock::now();
    Pane pane("tarnwig-log-driver", home.Env());
    if (!pane.ok() || !pane.Until([](const std::string& s) { return s.find("Boxes: 3") != std::string::npos; },
                                  std::chrono::seconds(120))) {
      state.SkipWithError("no dashboard");
      break;
    }
    const int pid = pane.ProgramPid();
    auto started = CaughtUp(pane, pid, log, limit);
    if (!started) {
      state.SkipWithError("the panel never showed the log's end");
      break;
    }
    startS.push_back(Ms(*started - t0) / 1000);
    startCpu.push_back(CpuMs(pid));
    rssStart.push_back(StatusMB(pid, "VmRSS"));
    const double cpu0 = CpuMs(pid);
    auto t1 = Clock::now();
    AppendLog(log, moreBytes, "LOGBENCH more end");
    auto more = CaughtUp(pane, pid, log, limit);
    if (!more) {
      state.SkipWithError("the panel never showed the appended end");
      break;
    }
    moreS.push_back(Ms(*more - t1) / 1000);
    moreCpu.push_back(CpuMs(pid) - cpu0);
    rssMore.push_back(StatusMB(pid, "VmRSS"));
    peak.push_back(StatusMB(pid, "VmHWM"));
    state.SetIterationTime(std::max(moreS.back(), 1e-3));
  }
  using tarnwig::bench::Median;
  state.counters["rss_mb_at_start"] = Median(rssStart);
  state.counters["rss_mb_after_more"] = Median(rssMore);
  state.counters["peak_mb"] = Median(peak);
  state.counters["start_to_log_end_s"] = Median(startS);
  state.counters["start_cpu_ms"] = Median(startCpu);
  state.counters["more_to_shown_s"] = Median(moreS);
  state.counters["more_cpu_ms"] = Median(moreCpu);
}
// A fresh log (the program's own lines only), then 12 MB of today's log and 10 MB more.
BENCHMARK(BM_LogPanelMemory)->Args({0, 0})->Args({12, 10})->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
