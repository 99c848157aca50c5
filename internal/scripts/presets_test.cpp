/*
 * Tests the preset list and the generated scripts. run spawns a program with an exact environment
 * and captures its combined output and exit status. FakeBox builds a temporary folder whose bin
 * holds only a few symlinked system tools and, optionally, a fake apt-get that logs its calls, so
 * the built-in scripts run for real under bash without touching the system. Each test builds its
 * own TempDir, and ScopedEnv guards restore the environment variables they change.
 */
#include "internal/scripts/presets.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/configdir/configdir.hpp"
#include "internal/platform/testing.hpp"
#include "internal/scripts/presets_internal.hpp"

extern char** environ;

namespace tarnwig::scripts {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using platform::TempDir;

// Sets permissions after writing, so a file can be made executable (the fake apt-get uses
// owner_all).
void writeFile(const fs::path& p, const std::string& text,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

using platform::ReadFileText;

// status stays -1 when the pipe or the spawn fails.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs argv with exactly env, stdout and stderr together.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The child reads /dev/null, writes both streams into the pipe and closes its copy of the read
  // end.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  Ran r;
  if (rc != 0) {
    ::close(fds[0]);
    return r;
  }
  // read returns 0 only after every write end is closed, which is why the parent closed its own
  // right after spawning.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // Shell-style status: the exit code, or 128 plus the signal number, so a child killed by SIGKILL
  // (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Looks for bash at the two usual places, since posix_spawn does not search PATH.
std::string bashPath() {
  for (const char* p : {"/bin/bash", "/usr/bin/bash"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "bash";
}

// The full path of a system tool, or empty when none of the four folders holds it as an
// executable.
std::string systemTool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    auto p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

using platform::ScopedEnv;

TEST(ParseScriptMeta, ReadsLeadingComments) {
  struct Case {
    const char* what;
    std::string text;
    std::string file;
    std::string name;
    std::string description;
  };
  // The 64 KiB cases sit on kMaxMetaLine: '#' plus 65537 x's is 65538 bytes and stops the scan
  // before "Lost", while '#' plus 65535 spaces is exactly 65536 and is read.
  const Case cases[] = {
      {"header with mixed case keys", "#!/bin/bash\n\n# Name: Web Server\n#DESCRIPTION:  serves pages \necho hi\n",
       "web.sh", "Web Server", "serves pages"},
      {"nothing found keeps the defaults", "echo hi\n", "tool.sh", "tool", "Custom script"},
      {"a name after the first command is not read", "#!/bin/bash\necho hi\n# name: Late\n", "late.sh", "late",
       "Custom script"},
      {"CR line ends are dropped", "#!/bin/bash\r\n# name: Win\r\n# description: crlf\r\necho\r\n", "w.sh", "Win",
       "crlf"},
      {"a later key wins and values may be empty", "# name: First\n# name: Second\n# description: x\n# description:\n",
       "k.sh", "Second", ""},
      {"the file \".sh\" gives an empty default name", "echo\n", ".sh", "", "Custom script"},
      {"indented comments count", "   # name:   Spaced   \n\t#description: tab\n", "s.sh", "Spaced", "tab"},
      {"a line over 64 KiB ends the scan", "# name: Kept\n#" + std::string(64 * 1024 + 1, 'x') + "\n# name: Lost\n",
       "big.sh", "Kept", "Custom script"},
      {"a line of exactly 64 KiB is read", "#" + std::string(64 * 1024 - 1, ' ') + "\n# name: Read\n", "ok.sh", "Read",
       "Custom script"},
  };
  for (const auto& c : cases) {
    auto meta = parseScriptMeta(c.text, c.file);
    EXPECT_EQ(meta.name, c.name) << c.what;
    EXPECT_EQ(meta.description, c.description) << c.what;
  }
}

TEST(LoadCustomScripts, TakesRegularShFilesInNameOrder) {
  TempDir tmp;
  auto dir = tmp.path() / "scripts";
  // Decoys that must be skipped: a folder named like a script, a .txt file, an upper-case suffix
  // and a FIFO.
  fs::create_directories(dir / "folder.sh");
  writeFile(dir / "b.sh", "#!/bin/bash\n# name: Bee\necho b\n");
  writeFile(dir / "a.sh", "echo a\r\n");
  writeFile(dir / "notes.txt", "# name: no\n");
  writeFile(dir / "UPPER.SH", "echo upper\n");
  ASSERT_EQ(::mkfifo((dir / "pipe.sh").c_str(), 0600), 0);  // must be skipped, not read

  auto presets = loadCustomScripts(dir);
  ASSERT_EQ(presets.size(), 2u);
  // a.sh has no header, so its name falls back to the file name, and its CR LF text is kept as
  // written.
  EXPECT_EQ(presets[0], (Preset{"custom-a", "a", "Custom script", "echo a\r\n", {}, true}));
  EXPECT_EQ(presets[1].ID, "custom-b");
  EXPECT_EQ(presets[1].Name, "Bee");
  EXPECT_EQ(presets[1].Script, "#!/bin/bash\n# name: Bee\necho b\n");

  EXPECT_TRUE(loadCustomScripts(tmp.path() / "missing").empty());
}

TEST(Presets, ListFollowsTheScriptsFolder) {
  TempDir tmp;
  ScopedEnv appdata("APPDATA", tmp.path().string());
  // Set to empty, not unset, which VNCPassword also replaces by the default.
  ScopedEnv pw(kVNCPasswordEnv, "");

  EXPECT_THAT(GetPresetNames(), ElementsAre("None", "Docker", "XFCE + VNC", "NGINX", "Node.js", "Dev Tools"));
  // With six built-ins, -1 and 6 are both out of range and give the first preset.
  EXPECT_EQ(GetPresetByIndex(-1).ID, "none");
  EXPECT_EQ(GetPresetByIndex(6).ID, "none");
  auto desktop = GetPresetByIndex(2);
  EXPECT_EQ(desktop.ID, "xfce-vnc");
  EXPECT_THAT(desktop.Ports, ElementsAre(5901));
  EXPECT_THAT(GetPresetByIndex(3).Ports, ElementsAre(80, 443));
  EXPECT_THAT(GetPresetByIndex(4).Ports, ElementsAre(3000, 8080));

  auto dir = configdir::ConfigDir().value() / "scripts";
  fs::create_directories(dir);
  writeFile(dir / "m.sh", "# name: Mine\necho m\n");
  EXPECT_EQ(GetPresetNames().back(), "Mine");
  // The first custom script follows the six built-ins at index 6.
  EXPECT_EQ(GetPresetByIndex(6).ID, "custom-m");

  // A file added in front shifts the places but not the ids.
  writeFile(dir / "a.sh", "echo a\n");
  EXPECT_EQ(GetPresetByIndex(6).ID, "custom-a");
  ASSERT_TRUE(GetPresetByID("custom-m").has_value());
  EXPECT_EQ(GetPresetByID("custom-m")->Script, "# name: Mine\necho m\n");
  fs::remove(dir / "m.sh");
  EXPECT_FALSE(GetPresetByID("custom-m").has_value());
  EXPECT_EQ(GetPresetByID("docker")->Name, "Docker");
}

TEST(Presets, VNCPasswordComesFromTheEnvironment) {
  struct Case {
    std::string env;
    std::string want;
  };
  // Empty and newline-holding values fall back to the default; quotes and $ are not control
  // characters and pass unchanged.
  const Case cases[] = {{"", "qopravi"}, {"s3cret", "s3cret"}, {"bad\nline", "qopravi"}, {"it's $x", "it's $x"}};
  for (const auto& c : cases) {
    ScopedEnv pw(kVNCPasswordEnv, c.env);
    EXPECT_EQ(VNCPassword(), c.want) << c.env;
  }
  ::unsetenv(kVNCPasswordEnv);
  // An unset variable gives the default too.
  EXPECT_EQ(VNCPassword(), "qopravi");
}

TEST(ShellQuote, BashReadsBackTheExactText) {
  const std::string texts[] = {"qopravi", "it's", "$(touch /tmp/x) `id` \"q\" \\ ; &&", "", "a''b'"};
  for (const auto& t : texts) {
    // bash assigns the quoted word and prints it back with printf %s, so the output must equal the
    // text exactly, including the empty string and runs of quotes; the empty environment keeps
    // nothing from the test's own.
    auto r = run({bashPath(), "-c", "v=" + shellQuote(t) + "; printf %s \"$v\""}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, t);
  }
}

TEST(CleanScriptText, RemovesBOMAndCarriageReturns) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF#!/bin/bash\r\necho hi\r\n", "#!/bin/bash\necho hi\n"},
      {"echo a\r", "echo a"},
      {"printf 'a\rb'\n", "printf 'a\rb'\n"},  // a CR inside a line is the user's
      {"x\xEF\xBB\xBF\n", "x\xEF\xBB\xBF\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanScriptText(c.in), c.want);
}

// A tiny stand-in for a box: a PATH of chosen tools and a fake apt-get that records
// its calls and environment.
class FakeBox {
 public:
  // PATH will hold only these links and the fake apt-get. fuser is absent, so tarnwig_wait_apt
  // returns on its first check. The fake apt-get appends "$DEBIAN_FRONTEND $*" to the log and
  // exits with installExit for any call whose arguments contain install, otherwise 0.
  explicit FakeBox(bool withApt, int installExit = 0) {
    bin_ = tmp_.path() / "bin";
    markers_ = tmp_.path() / "state";
    fs::create_directories(bin_);
    for (const char* tool : {"mkdir", "touch", "seq", "sleep"}) {
      auto real = systemTool(tool);
      if (!real.empty()) fs::create_symlink(real, bin_ / tool);
    }
    if (withApt) {
      writeFile(bin_ / "apt-get",
                "#!" + bashPath() + "\necho \"$DEBIAN_FRONTEND $*\" >> '" + log().string() + "'\n" +
                    "case \"$*\" in *install*) exit " + std::to_string(installExit) + ";; esac\nexit 0\n",
                fs::perms::owner_all);
    }
  }
  fs::path log() const { return tmp_.path() / "apt.log"; }
  const fs::path& markers() const { return markers_; }

  Ran runScript(const std::string& text) {
    auto file = tmp_.path() / "script.sh";
    writeFile(file, text);
    // Only PATH and HOME are passed, so noninteractive in the log proves the script exported
    // DEBIAN_FRONTEND itself.
    return run({bashPath(), file.string()}, {"PATH=" + bin_.string(), "HOME=" + tmp_.path().string()});
  }

 private:
  TempDir tmp_;
  fs::path bin_;
  fs::path markers_;
};

TEST(BuiltinScripts, AreValidBashWithTheSharedFrame) {
  for (const auto& p : builtinPresets("qopravi")) {
    if (p.ID == "none") {
      EXPECT_EQ(p.Script, "");
      continue;
    }
    TempDir tmp;
    writeFile(tmp.path() / "s.sh", p.Script);
    // bash -n checks syntax without running anything; shellcheck runs only where installed, and
    // fails on warnings or worse.
    auto r = run({bashPath(), "-n", (tmp.path() / "s.sh").string()}, {});
    EXPECT_EQ(r.status, 0) << p.ID << ": " << r.out;
    if (auto lint = systemTool("shellcheck"); !lint.empty()) {
      r = run({lint, "-s", "bash", "-S", "warning", (tmp.path() / "s.sh").string()}, {});
      EXPECT_EQ(r.status, 0) << p.ID << ": " << r.out;
    }
    EXPECT_TRUE(p.Script.starts_with("#!/bin/bash\nset -e\n")) << p.ID;
    // The default marker folder applies here, since builtinPresets was called with only the
    // password.
    EXPECT_THAT(p.Script, HasSubstr("/var/lib/tarnwig/" + p.ID + ".done")) << p.ID;
    // Every download is verified; nothing fetched is fed to a shell.
    EXPECT_THAT(p.Script, Not(HasSubstr("| bash"))) << p.ID;
    EXPECT_THAT(p.Script, Not(HasSubstr("| sh"))) << p.ID;
  }
}

TEST(BuiltinScripts, DesktopScriptCarriesThePasswordQuoted) {
  auto presets = builtinPresets("pa'ss $(id)");
  // shellQuote turns each ' into '\'' so the password's quote and $(id) reach bash as plain text.
  EXPECT_THAT(presets[2].Script, HasSubstr("VNC_PASSWORD='pa'\\''ss $(id)'\n"));
  EXPECT_THAT(presets[2].Script, HasSubstr("vncpasswd -f"));
}

// The built-in scripts with their markers kept in the fake box.
std::vector<Preset> scriptsFor(const FakeBox& box) { return builtinPresets("qopravi", box.markers().string()); }

TEST(BuiltinScripts, SkipWithoutAptGet) {
  // Index 0 is none, which has no script; each preset gets a fresh box so one run's marker or log
  // cannot affect another.
  for (std::size_t i = 1; i < builtinPresets("qopravi").size(); ++i) {
    FakeBox box(/*withApt=*/false);
    const auto p = scriptsFor(box)[i];
    auto r = box.runScript(p.Script);
    EXPECT_EQ(r.status, 0) << p.ID << ": " << r.out;
    EXPECT_THAT(r.out, HasSubstr("[tarnwig] apt-get not found")) << p.ID;
    // The apt-get check exits before the epilogue, so no marker is left.
    EXPECT_FALSE(fs::exists(box.markers() / (p.ID + ".done"))) << p.ID;
  }
}

TEST(BuiltinScripts, MarkerMakesEveryScriptRunOnce) {
  for (std::size_t i = 1; i < builtinPresets("qopravi").size(); ++i) {
    FakeBox box(/*withApt=*/true);
    const auto p = scriptsFor(box)[i];
    fs::create_directories(box.markers());
    // A marker already in place must stop the script before any apt-get call, since such a call
    // would create the log.
    writeFile(box.markers() / (p.ID + ".done"), "");
    auto r = box.runScript(p.Script);
    EXPECT_EQ(r.status, 0) << p.ID << ": " << r.out;
    EXPECT_THAT(r.out, HasSubstr("already done")) << p.ID;
    EXPECT_FALSE(fs::exists(box.log())) << p.ID << " ran apt-get";
  }
}

TEST(BuiltinScripts, MarkerIsWrittenOnlyAfterSuccess) {
  // Index 5 is dev-tools; its script is rebuilt per box so its marker folder points into that box.
  auto devTools = [](const FakeBox& box) { return scriptsFor(box)[5].Script; };

  FakeBox ok(/*withApt=*/true);
  auto r = ok.runScript(devTools(ok));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[tarnwig] Dev tools installed!"));
  EXPECT_TRUE(fs::exists(ok.markers() / "dev-tools.done"));
  auto calls = ReadFileText(ok.log());
  // The update succeeds on its first try, since the fake only fails calls containing install, so
  // each call appears with the options apt_get adds.
  EXPECT_THAT(calls, HasSubstr("noninteractive -y -o DPkg::Lock::Timeout=600 update\n"));
  EXPECT_THAT(calls, HasSubstr("noninteractive -y -o DPkg::Lock::Timeout=600 install git vim tmux htop curl wget jq "
                               "unzip build-essential ca-certificates gnupg lsb-release\n"));
  fs::remove(ok.log());
  // The second run finds the marker and installs nothing, so no new log is written.
  EXPECT_EQ(ok.runScript(devTools(ok)).status, 0);
  EXPECT_FALSE(fs::exists(ok.log())) << "second run installed again";

  FakeBox failing(/*withApt=*/true, /*installExit=*/100);
  // Exit 100 from install trips set -e, so the script fails and the epilogue never writes the
  // marker.
  r = failing.runScript(devTools(failing));
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(failing.markers() / "dev-tools.done"));
}

}  // namespace
}  // namespace tarnwig::scripts
