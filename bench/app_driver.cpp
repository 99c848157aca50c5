// The built program on a pseudo-terminal against the fake `hcloud` of tests/fakes, as a
// user would run it: start-up to the first frame of the terminal UI, then the dashboard
// with a large account over several refreshes. Figures come from the program's own CPU
// clock and its VmRSS / VmHWM, so the tool runs are not counted. TARNWIG_DRIVER_BIN picks
// another binary (an older build, say); TARNWIG_DRIVER_ENV adds settings to its environment.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/driver.hpp"
#include "bench/hcloud_fixture.hpp"
#include "bench/stats.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Binary() {
  const char* b = std::getenv("TARNWIG_DRIVER_BIN");
  return b && *b ? b : TARNWIG_BIN;
}

using tarnwig::bench::Median;
using tarnwig::bench::Min;

// A fresh home with the install questions off, a PATH of the fake tool plus the few system
// tools it needs, and the answers of `servers` servers (-1: the fixture's two).
struct Home {
  fs::path dir, bin, fixtures, calls;
  explicit Home(int servers) {
    dir = fs::temp_directory_path() / ("tarnwig-driver-" + std::to_string(::getpid()) + "-" + std::to_string(servers));
    fs::remove_all(dir);
    bin = dir / "bin";
    fs::create_directories(bin);
    for (const char* t : {"bash", "sh", "sed", "tr", "dirname", "grep", "cat", "sleep", "cp", "head"}) {
      for (const char* d : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(d) + t)) {
          fs::create_symlink(std::string(d) + t, bin / t);
          break;
        }
      }
    }
    for (const char* f : {"hcloud", "lib.sh"}) fs::copy_file(fs::path(TARNWIG_SOURCE_DIR) / "tests/fakes" / f, bin / f);
    fixtures = tarnwig::bench::MakeHcloudFixtures(TARNWIG_SOURCE_DIR, servers);
    calls = dir / "hcloud.log";
    fs::path config = dir / "AppData/murvane/tarnwig";
    fs::create_directories(config);
    std::ofstream(config / "settings.json")
        << R"({"skip_azure_install": true, "skip_gcloud_install": true, "skip_hcloud_install": true,)"
           R"( "skip_aws_install": true, "skip_vultr_install": true, "theme": "dark"})";
  }
  ~Home() {
    fs::remove_all(dir);
    fs::remove_all(fixtures);
  }
  int Count(const std::string& line) const {
    std::ifstream in(calls);
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }
};

// The program on a pty, its output kept, answering "n" to the console's questions.
class Session {
 public:
  explicit Session(const Home& home) {
    winsize ws{};
    ws.ws_row = 45;
    ws.ws_col = 120;
    std::vector<std::string> env = {"PATH=" + home.bin.string(),
                                    "HOME=" + home.dir.string(),
                                    "APPDATA=" + (home.dir / "AppData").string(),
                                    "TERM=xterm-256color",
                                    "LANG=C.UTF-8",
                                    "FAKE_HCLOUD_FIXTURES=" + home.fixtures.string(),
                                    "FAKE_HCLOUD_LOG=" + home.calls.string()};
    // Extra settings for the program, blank-separated ("MALLOC_ARENA_MAX=1", say).
    if (const char* extra = std::getenv("TARNWIG_DRIVER_ENV")) {
      std::string rest = extra;
      for (std::size_t at; !rest.empty(); rest = at == std::string::npos ? "" : rest.substr(at + 1)) {
        at = rest.find(' ');
        if (std::string kv = rest.substr(0, at); !kv.empty()) env.push_back(kv);
      }
    }
    std::string bin = Binary();
    start_ = Clock::now();
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::vector<char*> e;
      for (auto& s : env) e.push_back(s.data());
      e.push_back(nullptr);
      char* argv[] = {bin.data(), nullptr};
      ::execve(bin.c_str(), argv, e.data());
      ::_exit(127);
    }
    ::clock_getcpuclockid(pid_, &cpu_);
  }
  ~Session() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return pid_ > 0; }

  // The program's own CPU time so far, in ms (its children's not included).
  double CpuMs() const {
    timespec ts{};
    if (::clock_gettime(cpu_, &ts) != 0) return -1;
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
  }
  double WallMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }
  // MB of a /proc/<pid>/status line ("VmRSS", "VmHWM").
  double StatusMB(const char* key) const { return tarnwig::bench::StatusMB(pid_, key); }

  // Whether a child process of the program still runs (a tool it waits for).
  bool HasChildren() const { return tarnwig::bench::HasChildren(pid_); }

  // Minor page faults so far (fresh pages the program touched).
  double MinorFaults() const {
    const auto f = tarnwig::bench::StatFields(pid_);
    return f.size() > 10 ? std::atof(f[10].c_str()) : -1;
  }

  // Reads until text shows up in the output since `from`; answers questions on the way.
  bool WaitFor(const std::string& text, std::chrono::seconds limit, std::size_t from = 0) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (out_.find(text, from) != std::string::npos) return true;
      Pump(std::chrono::milliseconds(20));
    }
    return out_.find(text, from) != std::string::npos;
  }
  void Pump(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(wait.count())) <= 0) return;
    char buf[65536];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return;
    out_.append(buf, std::size_t(n));
    // The console start-up asks about an SSH key; a tidy run says no.
    auto q = out_.rfind("[Y/N]: ");
    if (q != std::string::npos && q >= answered_) {
      answered_ = q + 1;
      Send("n\r");
    }
  }
  void Send(const std::string& keys) { (void)!::write(fd_, keys.data(), keys.size()); }
  // Reads and waits until the program has been idle for `quiet`; returns when it last
  // worked. A 5 ms step counts as work past 0.05 ms of CPU: an idle program wakes now and
  // then for a few microseconds (timers, workers), which must not add up to "busy".
  Clock::time_point Settle(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    double last = CpuMs();
    auto lastBusy = Clock::now();
    while (Clock::now() < end && Clock::now() - lastBusy < quiet) {
      Pump(std::chrono::milliseconds(5));
      double now = CpuMs();
      if (now > last + 0.05) lastBusy = Clock::now();
      last = now;
    }
    return lastBusy;
  }
  std::size_t OutputSize() const { return out_.size(); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  clockid_t cpu_{};
  Clock::time_point start_;
  std::string out_;
  std::size_t answered_ = 0;
};

// Start-up to the first frame of the terminal UI (the splash): own CPU and wall time, and
// how often `hcloud context active` ran by then.
void BM_StartToFirstFrame(benchmark::State& state) {
  Home home(-1);
  std::vector<double> cpu, wall, contexts, faults;
  for (auto _ : state) {
    fs::remove(home.calls);
    Session s(home);
    if (!s.ok() || !s.WaitFor("T A R N W I G", std::chrono::seconds(30))) {
      state.SkipWithError("no first frame");
      break;
    }
    cpu.push_back(s.CpuMs());
    faults.push_back(s.MinorFaults());
    wall.push_back(s.WallMs());
    state.SetIterationTime(wall.back() / 1000);
    // The start-up's questions to the tool are all asked once the boxes are listed.
    s.WaitFor("web-1", std::chrono::seconds(30));
    contexts.push_back(home.Count("context active"));
  }
  state.counters["own_cpu_ms_median"] = Median(cpu);
  state.counters["own_cpu_ms_min"] = Min(cpu);
  state.counters["wall_ms_median"] = Median(wall);
  state.counters["context_active_runs"] = Median(contexts);
  state.counters["minor_faults_median"] = Median(faults);
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The dashboard with 5 000 servers: resident memory after the first listing and after
// five more refreshes ('f'), the peak, and the program's own CPU and wall time per refresh
// (from the key to the last CPU it used), beside the fake tool's wall time for the list.
void DashboardRefreshes(benchmark::State& state, int servers) {
  constexpr int kRefreshes = 6;
  Home home(servers);
  std::vector<double> rss1, rssN, peak, cpu, wall, tool, faults;
  for (auto _ : state) {
    Session s(home);
    // The first rows drawn; later refreshes draw nothing new (the screen is drawn by
    // differences), so they are followed through the tool's record and the CPU clock.
    auto deadline = Clock::now();
    if (!s.ok() || !s.WaitFor("server-1000000", std::chrono::seconds(120))) {
      state.SkipWithError("the dashboard never listed the servers");
      break;
    }
    s.Settle(std::chrono::milliseconds(500), std::chrono::seconds(20));
    rss1.push_back(s.StatusMB("VmRSS"));
    for (int i = 1; i < kRefreshes; ++i) {
      int lists = home.Count("server list -o json");
      double c0 = s.CpuMs(), f0 = s.MinorFaults();
      auto t0 = Clock::now();
      s.Send("f");
      deadline = Clock::now() + std::chrono::seconds(30);
      while (home.Count("server list -o json") == lists && Clock::now() < deadline)
        s.Pump(std::chrono::milliseconds(5));
      // On a loaded machine the tool can take longer than the quiet spell below.
      while (s.HasChildren() && Clock::now() < deadline) s.Pump(std::chrono::milliseconds(5));
      auto last = s.Settle(std::chrono::milliseconds(500), std::chrono::seconds(30));
      cpu.push_back(s.CpuMs() - c0);
      faults.push_back(s.MinorFaults() - f0);
      wall.push_back(std::chrono::duration<double, std::milli>(last - t0).count());
    }
    rssN.push_back(s.StatusMB("VmRSS"));
    peak.push_back(s.StatusMB("VmHWM"));
    state.SetIterationTime(Median(wall) / 1000);
    // The tool alone, into a pipe, as the program runs it.
    auto t0 = Clock::now();
    std::string cmd = "env -i PATH=" + home.bin.string() + " FAKE_HCLOUD_FIXTURES=" + home.fixtures.string() +
                      " hcloud server list -o json | cat >/dev/null";
    if (std::system(cmd.c_str()) == 0)
      tool.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["rss_mb_after_1"] = Median(rss1);
  state.counters["rss_mb_after_6"] = Median(rssN);
  state.counters["peak_mb"] = Median(peak);
  state.counters["refresh_cpu_ms_median"] = Median(cpu);
  state.counters["refresh_cpu_ms_min"] = Min(cpu);
  state.counters["refresh_wall_ms_median"] = Median(wall);
  state.counters["refresh_wall_ms_min"] = Min(wall);
  state.counters["tool_alone_ms_median"] = Median(tool);
  state.counters["refresh_minor_faults_median"] = Median(faults);
  state.counters["refresh_cpu_us_per_box_median"] = Median(cpu) * 1000 / servers;
}

void BM_DashboardRefreshes5000(benchmark::State& state) { DashboardRefreshes(state, 5000); }
BENCHMARK(BM_DashboardRefreshes5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same at 500, 5 000 and 20 000 servers: the program's CPU per listed box should not
// grow with the account.
void BM_DashboardRefreshPerBox(benchmark::State& state) { DashboardRefreshes(state, int(state.range(0))); }
BENCHMARK(BM_DashboardRefreshPerBox)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
