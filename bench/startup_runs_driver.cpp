// The built program in a tmux pane (a pseudo-terminal, its screen read as text every few
// milliseconds) against the five fake tools of tests/fakes, all signed in, each check and
// listing a little slow so that runs overlap:
//   BM_StartToolRuns: from the program's start to every cloud's rows on the dashboard, and
//     how many tool runs one start makes (all of them, and those repeating an earlier run
//     of the same tool with the same arguments), counted from the fakes' call logs once the
//     start has settled; beside it, each cloud's sign-in check and listing run one after
//     the other, the five clouds side by side.
// TARNWIG_DRIVER_BIN picks another binary (an older build, say); TARNWIG_DRIVER_KEEP keeps
// the home folders; TARNWIG_DRIVER_SHOW prints the repeated runs of each start. Needs tmux.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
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
using tarnwig::bench::Min;
using tarnwig::bench::Ms;
using tarnwig::bench::Output;
using tarnwig::bench::Pane;

std::vector<std::string> Lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Tool {
  const char* name;    // the fake in tests/fakes
  const char* prefix;  // its switches' prefix
};
constexpr Tool kTools[] = {{"aws", "FAKE_AWS"},
                           {"az", "FAKE_AZ"},
                           {"gcloud", "FAKE_GCLOUD"},
                           {"hcloud", "FAKE_HCLOUD"},
                           {"vultr-cli", "FAKE_VULTR"}};
// Sign-in checks of 0.3 s, listings of 0.6 to 1 s, catalogues of 0.4 s.
constexpr const char* kSlow[] = {"FAKE_AWS_SLOW_GET_CALLER_IDENTITY=0.3",
                                 "FAKE_AWS_SLOW_DESCRIBE_INSTANCES=0.6",
                                 "FAKE_AZ_SLOW_ACCOUNT_SHOW=0.3",
                                 "FAKE_AZ_SLOW_VM_LIST=1",
                                 "FAKE_GCLOUD_SLOW_AUTH_LIST=0.3",
                                 "FAKE_GCLOUD_SLOW_CONFIG_GET_VALUE=0.1",
                                 "FAKE_GCLOUD_SLOW_COMPUTE_INSTANCES_LIST=0.8",
                                 "FAKE_HCLOUD_SLOW_CONTEXT_ACTIVE=0.3",
                                 "FAKE_HCLOUD_SLOW_SERVER_LIST=0.6",
                                 "FAKE_HCLOUD_SLOW_SERVER_TYPE_LIST=0.4",
                                 "FAKE_VULTR_SLOW_ACCOUNT_INFO=0.3",
                                 "FAKE_VULTR_SLOW_INSTANCE_LIST=0.6",
                                 "FAKE_VULTR_SLOW_PLANS_LIST=0.4"};
constexpr int kBoxes = 13;  // 2 AWS, 2 Azure, 3 GCP, 3 Hetzner, 3 Vultr

// A fresh home signed in to the five fakes, with the install questions off, a PATH of the
// fakes plus the few system tools they need, and the price services behind a closed proxy.
struct Home {
  fs::path dir, bin;
  std::vector<std::string> env;
  explicit Home(int n) {
    dir = fs::temp_directory_path() / ("tarnwig-runs-driver-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    bin = dir / "bin";
    env = tarnwig::bench::FakeToolsHome(dir, bin);
    for (const auto& t : kTools) {
      const std::string state = dir / (std::string(t.name) + "-state");
      fs::create_directories(state);
      env.push_back(std::string(t.prefix) + "_STATE=" + state);
      env.push_back(std::string(t.prefix) + "_LOG=" + Log(t).string());
    }
    for (const char* s : kSlow) env.push_back(s);
  }
  ~Home() {
    if (!std::getenv("TARNWIG_DRIVER_KEEP")) fs::remove_all(dir);
  }
  fs::path Log(const Tool& t) const { return dir / (std::string(t.name) + ".log"); }
  std::string Env() const {
    std::string all;
    for (const auto& kv : env) all += "'" + kv + "' ";
    return all;
  }
  // Every logged run as "<tool> <arguments>".
  std::vector<std::string> Runs() const {
    std::vector<std::string> all;
    for (const auto& t : kTools) {
      for (auto& l : Lines(Log(t))) all.push_back(std::string(t.name) + " " + l);
    }
    return all;
  }
  // Starts `argv` in this home's environment with stdout into a pipe it drains; returns
  // when it has ended.
  void RunAlone(const std::vector<std::string>& argv) const {
    std::vector<char*> a, e;
    std::vector<std::string> args = argv, envs = env;
    args[0] = (bin / args[0]).string();
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    int pipefd[2];
    if (::pipe(pipefd) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) == 0) {
      ::close(pipefd[1]);
      char buf[8192];
      while (::read(pipefd[0], buf, sizeof buf) > 0) {}
      ::waitpid(pid, nullptr, 0);
    } else {
      ::close(pipefd[1]);
    }
    ::close(pipefd[0]);
    posix_spawn_file_actions_destroy(&fa);
  }
};

// The first logged run of `tool` whose arguments start with `head`, split at blanks.
std::vector<std::string> FirstRun(const Home& home, const Tool& tool, const std::string& head) {
  for (const auto& l : Lines(home.Log(tool))) {
    if (!l.starts_with(head)) continue;
    std::vector<std::string> argv = {tool.name};
    std::istringstream words(l);
    for (std::string w; words >> w;) argv.push_back(w);
    return argv;
  }
  return {};
}

void BM_StartToolRuns(benchmark::State& state) {
  std::vector<double> allRows, runs, repeats, alone;
  int n = 0;
  for (auto _ : state) {
    Home home(n++);
    auto t0 = Clock::now();
    Pane pane("tarnwig-runs-driver", home.Env());
    const std::string all = "Boxes: " + std::to_string(kBoxes) + " ";
    if (!pane.ok() ||
        !pane.Until([&](const std::string& s) { return s.find(all) != std::string::npos; }, std::chrono::seconds(90))) {
      state.SkipWithError("not every box was listed");
      break;
    }
    allRows.push_back(Ms(Clock::now() - t0));
    state.SetIterationTime(allRows.back() / 1000);
    // The start's other runs (offer prefetches, catalogues) end a few seconds later: counted
    // once no log has grown for 3 s.
    std::size_t seen = 0;
    auto quietSince = Clock::now(), end = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < end && Clock::now() - quietSince < std::chrono::seconds(3)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::size_t now = home.Runs().size(); now != seen) seen = now, quietSince = Clock::now();
    }
    std::map<std::string, int> times;
    for (const auto& r : home.Runs()) ++times[r];
    int total = 0, again = 0;
    for (const auto& [run, k] : times) {
      total += k;
      again += k - 1;
      if (k > 1 && std::getenv("TARNWIG_DRIVER_SHOW")) std::cerr << "  x" << k << "  " << run << "\n";
    }
    runs.push_back(total);
    repeats.push_back(again);
    // Each cloud's sign-in check and its listing in series, the five side by side.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs = {
        {FirstRun(home, kTools[0], "sts get-caller-identity"), FirstRun(home, kTools[0], "ec2 describe-instances")},
        {FirstRun(home, kTools[1], "account show"), FirstRun(home, kTools[1], "vm list -d")},
        {FirstRun(home, kTools[2], "auth list"), FirstRun(home, kTools[2], "compute instances list")},
        {FirstRun(home, kTools[3], "context active"), FirstRun(home, kTools[3], "server list")},
        {FirstRun(home, kTools[4], "account info"), FirstRun(home, kTools[4], "instance list")}};
    auto a0 = Clock::now();
    std::vector<std::thread> side;
    for (const auto& [check, list] : pairs) {
      side.emplace_back([&home, &check, &list] {
        if (!check.empty()) home.RunAlone(check);
        if (!list.empty()) home.RunAlone(list);
      });
    }
    for (auto& t : side) t.join();
    alone.push_back(Ms(Clock::now() - a0));
  }
  state.counters["start_to_all_rows_ms"] = Median(allRows);
  state.counters["start_to_all_rows_ms_min"] = Min(allRows);
  state.counters["start_to_all_rows_ms_max"] = allRows.empty() ? 0 : *std::max_element(allRows.begin(), allRows.end());
  state.counters["tool_runs"] = Median(runs);
  state.counters["repeated_runs"] = Median(repeats);
  state.counters["check_and_list_side_by_side_ms"] = Median(alone);
}
BENCHMARK(BM_StartToolRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
