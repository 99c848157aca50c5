// The built program in a tmux pane (tmux is the terminal, its screen read as text every
// few milliseconds) against the fake az, gcloud and hcloud of tests/fakes, whose sign-in
// checks take 0.7 s (az, gcloud) and 0.3 s (hcloud) and whose listings take 3, 2 and 1 s:
//   BM_SplashToRows: the splash's end to the dashboard (any screen between the two is a
//     blank one), to each provider's rows and to all of them, against the slowest listing
//     run alone; and how many offer prefetches the start ran, with their errors;
//   BM_StartShowsRunning: a confirmed Start to "running" on the box's row and to the start
//     of the refresh's listing, against that listing run alone; then "f" and, 0.3 s later,
//     "h" to the help page.
// TARNWIG_DRIVER_BIN picks another binary (an older build, say). Needs tmux.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.hpp"
#include "bench/driver.hpp"

namespace {

namespace fs = std::filesystem;
using tarnwig::bench::Binary;
using tarnwig::bench::Clock;
using tarnwig::bench::Median;
using tarnwig::bench::Ms;
using tarnwig::bench::Output;
using tarnwig::bench::Pane;

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int CountLines(const fs::path& p, const std::string& line) {
  std::ifstream in(p);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

constexpr const char* kSlowChecks[] = {"FAKE_AZ_SLOW_ACCOUNT_SHOW=0.7", "FAKE_GCLOUD_SLOW_AUTH_LIST=0.7",
                                       "FAKE_HCLOUD_SLOW_CONTEXT_ACTIVE=0.3"};
constexpr const char* kSlowLists[] = {"FAKE_AZ_SLOW_VM_LIST=3", "FAKE_GCLOUD_SLOW_COMPUTE_INSTANCES_LIST=2",
                                      "FAKE_HCLOUD_SLOW_SERVER_LIST=1"};
constexpr int kBoxes = 8;  // 2 Azure VMs, 3 GCP instances, 3 Hetzner servers

// A fresh home signed in to the three fakes, with the install questions off, a PATH of the
// fakes plus the few system tools they need, and the Azure price service behind a closed
// proxy. The Hetzner server "db-1" is named "aa-box" here, so it is the table's first row.
struct Home {
  fs::path dir, bin, hetzner;
  std::vector<std::string> env;
  Home() {
    dir = fs::temp_directory_path() / ("tarnwig-signin-driver-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    bin = dir / "bin";
    fs::create_directories(bin);
    tarnwig::bench::LinkSystemTools(
        bin, {"bash", "sh", "sed", "tr", "dirname", "grep", "cat", "sleep", "cp", "head", "awk", "wc"});
    const fs::path src = TARNWIG_SOURCE_DIR;
    for (const char* f : {"az", "gcloud", "hcloud", "lib.sh"}) fs::copy_file(src / "tests/fakes" / f, bin / f);
    hetzner = dir / "hetzner-fixtures";
    fs::copy(src / "tests/fixtures/hetzner", hetzner, fs::copy_options::recursive);
    std::string servers = Read(hetzner / "servers.jsonl");
    servers = std::regex_replace(servers, std::regex("\"db-1\""), "\"aa-box\"");
    std::ofstream(hetzner / "servers.jsonl") << servers;
    tarnwig::bench::WriteQuietConfig(dir);
    for (const char* s : {"az", "gcloud", "hcloud"}) fs::create_directories(dir / (std::string(s) + "-state"));
    env = tarnwig::bench::BaseEnv(dir, bin);
    env.push_back("FAKE_AZ_FIXTURES=" + (src / "tests/fixtures/azure").string());
    env.push_back("FAKE_AZ_STATE=" + (dir / "az-state").string());
    env.push_back("FAKE_AZ_LOG=" + (dir / "az.log").string());
    env.push_back("FAKE_GCLOUD_FIXTURES=" + (src / "tests/fixtures/gcp").string());
    env.push_back("FAKE_GCLOUD_STATE=" + (dir / "gcloud-state").string());
    env.push_back("FAKE_GCLOUD_LOG=" + (dir / "gcloud.log").string());
    env.push_back("FAKE_HCLOUD_FIXTURES=" + hetzner.string());
    env.push_back("FAKE_HCLOUD_STATE=" + (dir / "hcloud-state").string());
    env.push_back("FAKE_HCLOUD_LOG=" + (dir / "hcloud.log").string());
    for (const char* s : kSlowChecks) env.push_back(s);
    for (const char* s : kSlowLists) env.push_back(s);
  }
  ~Home() {
    if (!std::getenv("TARNWIG_DRIVER_KEEP")) fs::remove_all(dir);
  }
  std::string Env() const {
    std::string all;
    for (const auto& kv : env) all += "'" + kv + "' ";
    return all;
  }
  // The activity log (not the Azure log nor the UI debug log).
  fs::path ActivityLog() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "AppData/murvane/tarnwig/logs", ec)) {
      std::string n = e.path().filename().string();
      if (n.ends_with(".log") && n.find("azure") == std::string::npos && n.find("tui") == std::string::npos)
        return e.path();
    }
    return {};
  }
  // Wall time of one tool command run as the program runs it (stdout into a pipe).
  double ToolMs(const std::string& command) const {
    auto t0 = Clock::now();
    (void)std::system(("env -i " + Env() + command + " >/dev/null 2>&1").c_str());
    return Ms(Clock::now() - t0);
  }
};

bool Has(const std::string& screen, const char* text) { return screen.find(text) != std::string::npos; }

constexpr const char* kSplash = "T A R N W I G";
// The header, the first line the dashboard draws (the splash says "All the clouds, one tarnwig.").
constexpr const char* kDashboard = "All the Clouds, one TarnWig.";
constexpr const char* kHelp = "Cancel / Close modal";

std::string BoxesText(int n) { return "Boxes: " + std::to_string(n) + " "; }

void BM_SplashToRows(benchmark::State& state) {
  std::vector<double> between, blank, first, all, ratio, prefetches, errors, slowest;
  for (auto _ : state) {
    Home home;
    // The slowest listing as the Azure adapter runs it: the subscription, then the list.
    slowest.push_back(
        home.ToolMs("sh -c 'az account set --subscription 00000000-1111-2222-3333-444444444444 && "
                    "az vm list -d -o json'"));
    Pane pane("tarnwig-signin-driver", home.Env());
    if (!pane.ok() || !pane.Until([](const std::string& s) { return Has(s, kSplash); }, std::chrono::seconds(60))) {
      state.SkipWithError("no splash");
      break;
    }
    // From the last screen with the splash to the first with the dashboard: how long the
    // screens between showed nothing at all (an empty page), and how long neither.
    std::optional<Clock::time_point> splashGone;
    auto last = Clock::now();
    double emptyMs = 0;
    pane.Until(
        [&](const std::string& s) {
          auto now = Clock::now();
          if (!Has(s, kSplash)) {
            if (!splashGone) splashGone = now;
            if (!Has(s, kDashboard) && s.find_first_not_of(" \n") == std::string::npos) emptyMs += Ms(now - last);
          }
          last = now;
          return Has(s, kDashboard);
        },
        std::chrono::seconds(60));
    const auto gone = splashGone.value_or(Clock::now());
    auto shown = Clock::now();
    pane.Until([](const std::string& s) { return s.find("Boxes: ") != std::string::npos && !Has(s, "Boxes: 0 "); },
               std::chrono::seconds(60));
    auto rows = Clock::now();
    if (!pane.Until([](const std::string& s) { return Has(s, BoxesText(kBoxes).c_str()); }, std::chrono::seconds(60))) {
      state.SkipWithError("not every box was listed");
      break;
    }
    auto allRows = Clock::now();
    between.push_back(Ms(shown - gone));
    blank.push_back(emptyMs);
    first.push_back(Ms(rows - gone));
    all.push_back(Ms(allRows - gone));
    ratio.push_back(Ms(allRows - gone) / slowest.back());
    state.SetIterationTime(Ms(allRows - gone) / 1000);
    // The start's prefetches: each one's start and end are in the activity log.
    auto log = home.ActivityLog();
    auto count = [&](const std::string& what) {
      std::string text = Read(log);
      int n = 0;
      for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
      return n;
    };
    auto settled = Clock::now() + std::chrono::seconds(30);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    while (Clock::now() < settled && count("Market: Fetched ") < count("Market: Fetching fresh offers"))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    prefetches.push_back(count("Market: Fetching fresh offers"));
    std::string text = Read(log);
    double e = 0;
    const std::regex fetched(R"(Market: Fetched .* errors=(\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), fetched); it != std::sregex_iterator(); ++it)
      e += std::stod((*it)[1]);
    errors.push_back(e);
  }
  state.counters["splash_to_dashboard_ms"] = Median(between);
  state.counters["empty_screen_ms"] = Median(blank);
  state.counters["splash_to_first_rows_ms"] = Median(first);
  state.counters["splash_to_all_rows_ms"] = Median(all);
  state.counters["slowest_list_alone_ms"] = Median(slowest);
  state.counters["all_rows_vs_slowest"] = Median(ratio);
  state.counters["prefetches"] = Median(prefetches);
  state.counters["prefetch_errors"] = Median(errors);
}
BENCHMARK(BM_SplashToRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StartShowsRunning(benchmark::State& state) {
  std::vector<double> running, listing, alone, ratio, help;
  const std::regex runningRow(R"(aa-box[^\n]*hetzner[^\n]*running)");
  for (auto _ : state) {
    Home home;
    alone.push_back(home.ToolMs("hcloud server list -o json"));
    Pane pane("tarnwig-signin-driver", home.Env());
    if (!pane.ok() ||
        !pane.Until([](const std::string& s) { return Has(s, BoxesText(kBoxes).c_str()); }, std::chrono::seconds(90))) {
      state.SkipWithError("the dashboard never listed every box");
      break;
    }
    pane.Keys("Down p");
    if (!pane.Until([](const std::string& s) { return Has(s, "Do you want to Start aa-box?"); },
                    std::chrono::seconds(20))) {
      state.SkipWithError("no Start question");
      break;
    }
    const fs::path calls = home.dir / "hcloud.log";
    const int lists = CountLines(calls, "server list -o json");
    auto t0 = Clock::now();
    pane.Keys("Enter");
    pane.Until([&](const std::string& s) { return std::regex_search(s, runningRow); }, std::chrono::seconds(60));
    running.push_back(Ms(Clock::now() - t0));
    auto end = Clock::now() + std::chrono::seconds(60);
    while (CountLines(calls, "server list -o json") == lists && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    listing.push_back(Ms(Clock::now() - t0));
    ratio.push_back(running.back() / alone.back());
    state.SetIterationTime(running.back() / 1000);
    // Help after "f": the refresh must not hold the keys that follow it.
    pane.Until([](const std::string& s) { return !Has(s, "Do you want"); }, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    pane.Keys("f");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto h0 = Clock::now();
    pane.Keys("h");
    pane.Until([](const std::string& s) { return Has(s, kHelp); }, std::chrono::seconds(60));
    help.push_back(Ms(Clock::now() - h0));
    pane.Keys("q");
  }
  state.counters["start_to_running_ms"] = Median(running);
  state.counters["start_to_list_started_ms"] = Median(listing);
  state.counters["list_alone_ms"] = Median(alone);
  state.counters["running_vs_list_alone"] = Median(ratio);
  state.counters["help_after_f_ms"] = Median(help);
}
BENCHMARK(BM_StartShowsRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
