// What the drivers that time what a user sees share: a home folder for the built program
// with fake tools, and the program in a tmux pane of its own (a pseudo-terminal whose
// screen is read as text). TARNWIG_DRIVER_BIN picks another binary (an older build, say).
// Needs tmux.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwig::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline std::string Binary() {
  const char* b = std::getenv("TARNWIG_DRIVER_BIN");
  return b && *b ? b : TARNWIG_BIN;
}

// What a shell command prints.
inline std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[8192];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// Links each of `tools` from /usr/bin or /bin into `bin`.
inline void LinkSystemTools(const std::filesystem::path& bin, std::initializer_list<const char*> tools) {
  for (const char* t : tools) {
    for (const char* d : {"/usr/bin/", "/bin/"}) {
      if (std::filesystem::exists(std::string(d) + t)) {
        std::filesystem::create_symlink(std::string(d) + t, bin / t);
        break;
      }
    }
  }
}

// settings.json with the install questions off and the dark theme, and a GCP price file,
// in the configuration folder of the home `dir`; returns that folder.
inline std::filesystem::path WriteQuietConfig(const std::filesystem::path& dir) {
  std::filesystem::path config = dir / "AppData/murvane/tarnwig";
  std::filesystem::create_directories(config);
  std::ofstream(config / "settings.json")
      << R"({"skip_azure_install": true, "skip_gcloud_install": true, "skip_hcloud_install": true,)"
         R"( "skip_aws_install": true, "skip_vultr_install": true, "theme": "dark"})";
  std::ofstream(config / "gcp_pricing_cache.json") << R"({"us-central1":{"e2-core":0.02,"e2-ram":0.003}})";
  return config;
}

// The program's environment in the home `dir`: the PATH of `bin` alone, the terminal, a
// user name, and the price services behind a closed proxy.
inline std::vector<std::string> BaseEnv(const std::filesystem::path& dir, const std::filesystem::path& bin) {
  return {"PATH=" + bin.string(),
          "HOME=" + dir.string(),
          "APPDATA=" + (dir / "AppData").string(),
          "TERM=xterm-256color",
          "LANG=C.UTF-8",
          "USER=ann",
          "HTTPS_PROXY=https://127.0.0.1:9",
          "https_proxy=https://127.0.0.1:9"};
}

// The home `dir` with the five fake tools of tests/fakes in `bin`, signed in (a quiet
// settings file, a Vultr key) and pointed at the fixtures; returns the environment.
inline std::vector<std::string> FakeToolsHome(const std::filesystem::path& dir, const std::filesystem::path& bin) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(bin);
  LinkSystemTools(bin, {"bash", "sh", "sed", "tr", "dirname", "grep", "cat", "sleep", "cp", "head", "awk", "wc", "stat",
                        "mkdir", "rm", "chmod"});
  const fs::path src = TARNWIG_SOURCE_DIR;
  fs::copy_file(src / "tests/fakes/lib.sh", bin / "lib.sh");
  for (const char* t : {"aws", "az", "gcloud", "hcloud", "vultr-cli"}) fs::copy_file(src / "tests/fakes" / t, bin / t);
  WriteQuietConfig(dir);
  std::ofstream(dir / ".vultr-cli.yaml") << "api-key: FAKEKEY0123456789\n";
  fs::permissions(dir / ".vultr-cli.yaml", fs::perms::owner_read | fs::perms::owner_write);
  auto env = BaseEnv(dir, bin);
  env.push_back("FAKE_AWS_FIXTURES=" + (src / "tests/fixtures/aws").string());
  env.push_back("FAKE_AZ_FIXTURES=" + (src / "tests/fixtures/azure").string());
  env.push_back("FAKE_GCLOUD_FIXTURES=" + (src / "tests/fixtures/gcp").string());
  env.push_back("FAKE_HCLOUD_FIXTURES=" + (src / "tests/fixtures/hetzner").string());
  env.push_back("FAKE_VULTR_FIXTURES=" + (src / "tests/fixtures/vultr").string());
  return env;
}

// A figure of /proc/<pid>/status ("VmRSS:", say) in MB; -1 when there is none.
inline double StatusMB(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(in, l);)
    if (l.starts_with(key)) return std::atof(l.c_str() + l.find(':') + 1) / 1024;
  return -1;
}

// The fields of /proc/<pid>/stat as proc(5) numbers them (from 1; those before the state
// left empty); none when there is no such process.
inline std::vector<std::string> StatFields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (at == std::string::npos) return {};
  std::vector<std::string> fields(3);
  std::istringstream rest(stat.substr(at + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// Whether a child process of pid still runs (a tool it started).
inline bool HasChildren(int pid) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    std::string any;
    if (in >> any) return true;
  }
  return false;
}

// The process's own CPU time so far (user and system, its threads included), in ms.
inline double CpuMs(int pid) {
  const auto f = StatFields(pid);
  if (f.size() <= 15) return -1;
  return (std::atof(f[14].c_str()) + std::atof(f[15].c_str())) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// The program alone in a tmux session of its own, 120 x 45 as the end-to-end tests use,
// started with only the environment `env` ("NAME='value' ..."). The session ends with it.
class Pane {
 public:
  Pane(const std::string& name, const std::string& env) : sock_(name + "-" + std::to_string(::getpid())) {
    (void)std::system(("tmux -L " + sock_ + " kill-server 2>/dev/null").c_str());
    std::string cmd = "tmux -L " + sock_ + " new-session -d -s main -x 120 -y 45 \"/usr/bin/env -i " + env + "'" +
                      Binary() + "'; sleep 60\"";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  ~Pane() { (void)std::system(("tmux -L " + sock_ + " kill-server 2>/dev/null").c_str()); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;
  bool ok() const { return ok_; }
  std::string Screen() const { return Output("tmux -L " + sock_ + " capture-pane -p -J -t main 2>/dev/null"); }
  // The program's process id (a child of the pane's shell), or -1.
  int ProgramPid() const {
    const std::string shell = Output("tmux -L " + sock_ + " display-message -p -t main '#{pane_pid}' 2>/dev/null");
    std::ifstream in("/proc/" + std::to_string(std::atoi(shell.c_str())) + "/task/" +
                     std::to_string(std::atoi(shell.c_str())) + "/children");
    int pid = -1;
    in >> pid;
    return pid;
  }
  void Keys(const std::string& keys) const {
    (void)std::system(("tmux -L " + sock_ + " send-keys -t main " + keys).c_str());
  }
  // Reads the screen until test(screen) holds, answering the console's questions with "n".
  bool Until(const std::function<bool(const std::string&)>& test, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      std::string s = Screen();
      if (test(s)) return true;
      if (std::regex_search(s, std::regex(R"((\[Y/N\]|\[N\]o): *\n*$)"))) {
        Keys("n Enter");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  std::string sock_;
  bool ok_ = false;
};

}  // namespace tarnwig::bench
