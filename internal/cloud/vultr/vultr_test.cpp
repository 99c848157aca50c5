/*
 * Tests the Vultr provider and its command runner, mostly against a scripted runner and in a few
 * cases against a shell script put on PATH as `vultr-cli`. TempHome points HOME at a temporary
 * folder, clears the key-related variables, and restores them all when destroyed. ScriptedRunner
 * records each command line and each key passed to a keyed run. VultrTest builds a provider over
 * that runner and over a console whose program runs fail. Scripted answers are set per joined
 * command line, so each expected command must match the provider's arguments exactly.
 */
#include "internal/cloud/vultr/vultr.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/activitylog/activitylog.hpp"
#include "internal/ssh/keys.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;

// Returns the text of a named Vultr file from the test kit, used as the tool's output in scripted
// answers.
std::string Fixture(const std::string& name) { return testkit::Fixture("vultr", name); }

// Reads the whole file in binary mode, so tests compare its bytes exactly, newlines included.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets the mode explicitly after writing, so a test knows the starting permissions whatever the
// umask is. The temporary stream is closed at the end of its statement, before the permissions
// change.
void WriteFile(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// `stat` follows links, so a linked path reports its target's bits. If `stat` fails, the
// zero-initialised struct yields 0.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The kit's runner taking runs with a key of their own too, recording each key.
class ScriptedRunner : public testkit::ScriptedRunner<CommandRunner>, public VultrKeyedRunner {
 public:
  std::vector<std::string> keys;  // the key of each RunWithAPIKey
  // Runs before the delegated run, so a test can look at the files at the moment the pasted key is
  // being checked.
  std::function<void()> onKeyedRun;
  // Hands off to the ordinary Run, so keyed runs use the same answers, call log and counts as
  // plain runs.
  CommandOutput RunWithAPIKey(const std::vector<std::string>& args, const std::string& key) override {
    keys.push_back(key);
    if (onKeyedRun) onKeyedRun();
    return Run(args);
  }
};

// Nothing of the Vultr sign-in runs a program on the console.
class ScriptedConsole : public testkit::ScriptedConsole {
 public:
  // Any program run through this console fails with this text, so a sign-in path that tries to run
  // one shows up as an error.
  ScriptedConsole() { runFailure = "no runs here"; }
};

// A temporary HOME (and nothing else of the user's environment that the key lookup reads).
class TempHome {
 public:
  // `mkdtemp` fills in the XXXXXX part of the buffer in place. Each variable's value, or its
  // absence, is saved before it is unset.
  TempHome() {
    char templ[] = "/tmp/vultr-test-XXXXXX";
    dir_ = ::mkdtemp(templ);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "APPDATA", "VULTR_API_KEY"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("HOME", dir_.c_str(), 1);
  }
  // Variables that a test sets later, such as VULTR_API_KEY or APPDATA, are undone here because
  // they were saved too. PATH is not in the list. Removal takes an error code so the destructor
  // cannot throw.
  ~TempHome() {
    for (const auto& [name, v] : saved_) {
      if (v) {
        ::setenv(name.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path home() const { return dir_; }
  // The home file and the config-folder file that the key lookup reads. When the folder file
  // exists it is the tool's file, even if it holds no key.
  fs::path yaml() const { return dir_ / ".vultr-cli.yaml"; }
  fs::path folderYAML() const { return dir_ / ".config" / "vultr-cli.yaml"; }
  fs::path backup() const { return dir_ / ".config" / "murvane" / "tarnwig" / "vultr-api-key"; }

 private:
  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every listing asks for JSON and 500 entries per page; scripted answers must use these exact
// strings.
const char* kOS = "os list --output json --per-page 500";
const char* kPlans = "plans list --output json --per-page 500";
const char* kInstances = "instance list --output json --per-page 500";
const char* kKeys = "ssh-key list --output json --per-page 500";

// The provider has no database and takes two URLs. The sign-in test checks that the first URL is
// the page it opens.
class VultrTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  ScriptedConsole console;
  // Declared last, so `runner` and `console` are already built when the provider receives them.
  VultrProvider p{nullptr, runner, console, VultrOptions{"https://api.example/settings", "https://console.example"}};
};

// ---- the real runner

TEST(VultrRunner, JSONFromStdoutAndTheKeyInTheEnvironment) {
  // The home file's key is the only one available, since TempHome cleared VULTR_API_KEY.
  TempHome h;
  WriteFile(h.yaml(), "api-key: FILEKEY9\n");
  // On success the script prints, as JSON, the key it finds in VULTR_API_KEY and its own
  // arguments, and writes a warning to stderr. Given `fail`, it writes to both streams and exits
  // 1.
  testkit::ScriptToolOnPath tool("vultr-cli",
                                 R"(if [ "$1" = fail ]; then echo "Error: boom" >&2; echo partial; exit 1; fi
echo "warning: noise" >&2
printf '{"key": "%s", "args": "%s"}\n' "$VULTR_API_KEY" "$*"
)");
  RealVultrCommandRunner r;
  CommandOutput good = r.Run({"instance", "list"});
  ASSERT_TRUE(good.ok()) << good.error->what();
  // Only stdout is kept, and the stderr warning is dropped. The key the script saw is the file's
  // key, so the runner passes that key in the environment.
  EXPECT_EQ(good.output, "{\"key\": \"FILEKEY9\", \"args\": \"instance list\"}\n");
  // The sign-in check runs with the pasted key, whatever the file or the environment hold.
  ::setenv("VULTR_API_KEY", "ENVKEY", 1);
  // The environment now holds ENVKEY, but a keyed run hands the tool the key it was given.
  CommandOutput keyed = r.RunWithAPIKey({"account", "info"}, "PASTED");
  EXPECT_EQ(keyed.output, "{\"key\": \"PASTED\", \"args\": \"account info\"}\n");
  CommandOutput bad = r.Run({"fail"});
  ASSERT_FALSE(bad.ok());
  // The tool's message, read in both streams.
  EXPECT_TRUE(bad.error->what().starts_with("exit status 1: Error: boom")) << bad.error->what();
  // A failed run returns no output, even though the script printed `partial` before exiting.
  EXPECT_EQ(bad.output, "");
}

TEST(VultrRunner, AHungToolIsStopped) {
  TempHome h;
  // `exec` replaces the shell with `sleep`, so stopping the child stops the sleep itself.
  testkit::ScriptToolOnPath tool("vultr-cli", "exec sleep 30\n");
  // Both limits are far below the script's 30-second sleep, so each of the two runs has to be cut
  // off.
  RealVultrCommandRunner r(std::chrono::milliseconds(300), std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  CommandOutput probe = r.Run({"account", "info"});
  CommandOutput list = r.Run({"instance", "list"});
  ASSERT_FALSE(probe.ok());
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.error->what().find("timed out"), std::string::npos) << list.error->what();
  // The pair of runs must finish well inside the script's sleep. This shows the runner stopped the
  // tool instead of waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The plan list runs beside the instance list (the stand-in answers the instances only
// once the plans were asked for) and is logged after it, as when it ran second.
TEST(VultrRunner, PlanListRunsBesideTheInstanceListAndIsLoggedAfterIt) {
  TempHome h;
  ::setenv("APPDATA", h.home().c_str(), 1);
  ::setenv("VULTR_API_KEY", "ENVKEY1234", 1);
  // The plan run creates this file. The instance run polls for it up to 200 times at 0.05 s (about
  // 10 s) and fails otherwise, so the listing only succeeds if the plan list starts while the
  // instance list is still running.
  const std::string mark = (h.home() / "plans-asked").string();
  testkit::ScriptToolOnPath tool("vultr-cli", "mark='" + mark + R"('
case "$1" in
plans) : >"$mark"; echo '{"plans": [{"id": "vc2-1c-1gb", "monthly_cost": 5}]}' ;;
instance)
  n=0
  while [ ! -e "$mark" ]; do
    n=$((n+1)); [ $n -gt 200 ] && { echo "Error: no plan list asked for" >&2; exit 1; }
    sleep 0.05
  done
  echo '{"instances": [{"id": "a", "label": "one", "plan": "vc2-1c-1gb"}]}' ;;
esac
)");
  ScriptedConsole console;
  VultrProvider p(nullptr, std::make_shared<RealVultrCommandRunner>(), console);
  // The two log lines mark the listing's stretch of the log. The flush puts every line in the file
  // before it is read.
  activitylog::LogText("vultr listing");
  auto boxes = p.ListBoxes();
  activitylog::LogText("end of vultr listing");
  activitylog::Flush();
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 1u);
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, 5);

  std::ifstream in(activitylog::GetLogPath());
  std::vector<std::string> got;
  bool inside = false;
  for (std::string l; std::getline(in, l);) {
    // The end marker also ends with "vultr listing", so this break must come before the start
    // check below.
    if (l.ends_with("end of vultr listing")) break;
    // After the "[HH:MM:SS] " stamp; an answer's further lines are left out.
    if (auto at = l.find("] [VULTR] "); inside && at != std::string::npos) got.push_back(l.substr(at + 2));
    if (l.ends_with("vultr listing")) inside = true;
  }
  // Each run logs its command, the backup note, the key source and its output. The instance run's
  // four lines come first even though the plan run finished earlier.
  const std::vector<std::string> starts = {"[VULTR] Running: vultr-cli instance list --output json --per-page 500",
                                           "[VULTR] No backup key available to restore ~/.vultr-cli.yaml",
                                           "[VULTR] Using Vultr API key from env (",
                                           "[VULTR] OUT: {\"instances\"",
                                           "[VULTR] Running: vultr-cli plans list --output json --per-page 500",
                                           "[VULTR] No backup key available to restore ~/.vultr-cli.yaml",
                                           "[VULTR] Using Vultr API key from env (",
                                           "[VULTR] OUT: {\"plans\""};
  ASSERT_EQ(got.size(), starts.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_TRUE(got[i].starts_with(starts[i])) << got[i];
}

// ---- key files

TEST(VultrKeyFiles, LookupFollowsTheTool) {
  TempHome h;
  // No file at all.
  EXPECT_FALSE(resolveVultrAPIKey().has_value());
  // ~/.vultr-cli.yaml.
  WriteFile(h.yaml(), "api-key: HOMEKEY1\n");
  // A key in ~/.vultr-cli.yaml is found, and its source is that file's path.
  auto k = resolveVultrAPIKey();
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->key, "HOMEKEY1");
  EXPECT_EQ(k->source, h.yaml().string());
  // A file in the user config folder is the one the tool reads, key or not.
  WriteFile(h.folderYAML(), "output: json\n");
  // With the folder file present, the lookup reports that file's missing key instead of falling
  // back to the home file's key.
  EXPECT_EQ(*vultrToolConfigPath(), h.folderYAML());
  EXPECT_EQ(resolveVultrAPIKey().error().what(), "api-key missing in " + h.folderYAML().string());
  // Quotes around the value and a trailing comment are stripped from the key.
  WriteFile(h.folderYAML(), "api-key: 'FOLDERKEY'  # mine\n");
  EXPECT_EQ(resolveVultrAPIKey()->key, "FOLDERKEY");
  // The environment wins and is passed on unchanged (no extra entry).
  ::setenv("VULTR_API_KEY", "  ENVKEY  ", 1);
  // The environment's key is trimmed and wins over the file. No extra entry is passed, because the
  // tool reads the variable itself.
  EXPECT_EQ(resolveVultrAPIKey()->key, "ENVKEY");
  EXPECT_EQ(resolveVultrAPIKey()->source, "env");
  EXPECT_TRUE(withVultrAPIEnv().empty());
  ::setenv("VULTR_API_KEY", " ", 1);
  // A blank environment value counts as unset, so the folder file's key is passed on in an
  // explicit entry.
  EXPECT_EQ(withVultrAPIEnv(), (std::vector<std::pair<std::string, std::string>>{{"VULTR_API_KEY", "FOLDERKEY"}}));
}

TEST(VultrKeyFiles, RestoreFromBackupOnlyWhenNoFileHoldsAKey) {
  TempHome h;
  // Without a backup nothing is written and the command runs without a key.
  EXPECT_TRUE(withVultrAPIEnv().empty());
  EXPECT_FALSE(fs::exists(h.yaml()));

  // The backup is written with owner-only permissions, 0600.
  ASSERT_TRUE(backupVultrAPIKey("BACKUPKEY").has_value());
  EXPECT_EQ(Mode(h.backup()), 0600u);
  EXPECT_EQ(*loadVultrAPIKeyBackup(), "BACKUPKEY");

  // A key in the config-folder file: the home file is not made.
  WriteFile(h.folderYAML(), "api-key: FOLDERKEY\n");
  // A key already in the folder file means no restore happens and no home file is made.
  ensureVultrYAML();
  EXPECT_FALSE(fs::exists(h.yaml()));

  // The folder file without a key is the tool's file: the key goes there, other lines kept.
  WriteFile(h.folderYAML(), "output: json\n");
  // A folder file with no key gets the backup key as its first line, keeps its other lines, and is
  // set to 0600.
  EXPECT_EQ(withVultrAPIEnv(), (std::vector<std::pair<std::string, std::string>>{{"VULTR_API_KEY", "BACKUPKEY"}}));
  EXPECT_EQ(ReadFile(h.folderYAML()), "api-key: BACKUPKEY\noutput: json\n");
  EXPECT_EQ(Mode(h.folderYAML()), 0600u);

  // An empty world-readable ~/.vultr-cli.yaml (as older tools leave it) is replaced, not filled.
  fs::remove(h.folderYAML());
  // An empty home file that anyone can read is replaced by a new 0600 file holding the key, not
  // written into with its old mode.
  WriteFile(h.yaml(), "", fs::perms(0644));
  ensureVultrYAML();
  EXPECT_EQ(ReadFile(h.yaml()), "api-key: BACKUPKEY\n");
  EXPECT_EQ(Mode(h.yaml()), 0600u);

  // A plain-text backup with white space still reads.
  WriteFile(h.backup(), " PLAIN \n", fs::perms(0600));
  EXPECT_EQ(*loadVultrAPIKeyBackup(), "PLAIN");
}

// ---- probes

TEST_F(VultrTest, ProbesRememberTheirOwnAnswers) {
  // No `vultr-cli` on PATH: IsAvailable answers no without a run.
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The clock starts an hour past its zero point and only moves when the test moves `t`.
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return t; });
  // The first sign-in probe fails. After that the answer is changed to success, so any repeated
  // run would show up as a success.
  runner->FailWith("account info", "exit status 1: Error: Unauthorized");
  EXPECT_FALSE(p.IsAuthenticated());
  runner->Answer("account info", R"({"account": {}})");
  // Five steps of 10 s reach 50 s, all inside the 60 s memory, so the failure is reused and only
  // one run happens.
  for (int i = 0; i < 5; ++i) {
    t += std::chrono::seconds(10);
    EXPECT_FALSE(p.IsAuthenticated());  // remembered for 60 s
  }
  EXPECT_EQ(runner->Count("account info"), 1);
  // IsAvailable probes on its own, and does not renew the sign-in answer's time.
  t += std::chrono::seconds(5);  // 55 s after the first probe
  // With no `vultr-cli` on PATH, the availability check fails without a run. The 55 s sign-in
  // answer keeps its original age.
  EXPECT_FALSE(p.IsAvailable());
  ::setenv("PATH", savedPath.c_str(), 1);
  // 65 s after the first probe its answer has expired, so a second run returns the new success.
  t += std::chrono::seconds(10);  // 65 s
  EXPECT_TRUE(p.IsAuthenticated());
  EXPECT_EQ(runner->Count("account info"), 2);
  // 124 s in total, but only 59 s after the second probe, so its answer still stands and no third
  // run happens.
  t += std::chrono::seconds(59);
  EXPECT_TRUE(p.IsAuthenticated());
  EXPECT_EQ(runner->Count("account info"), 2);
}

// ---- sign-in

TEST_F(VultrTest, SignInWritesCheckedKeyAndBacksItUp) {
  TempHome h;
  // The file starts at 0644 with a line besides the key, so the test can show the key line is
  // replaced and the other line is kept.
  WriteFile(h.yaml(), "output: json\napi-key: OLDKEY\n", fs::perms(0644));
  console.lines = {"y", ""};
  // The pasted secret is trimmed before it is checked and written.
  console.secrets = {"  NEWKEY1234  "};
  runner->Answer("account info", R"({"account": {}})");
  std::string fileDuringCheck;
  // Captures the file's text while the key is checked. It shows the new key is already written at
  // that moment.
  runner->onKeyedRun = [&] { fileDuringCheck = ReadFile(h.yaml()); };
  auto ok = p.Authenticate();
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  EXPECT_EQ(console.opened, std::vector<std::string>{"https://api.example/settings"});
  EXPECT_EQ(runner->keys, std::vector<std::string>{"NEWKEY1234"});  // the pasted key itself is checked
  // The key line is replaced in place, keeping the line order and the other setting.
  EXPECT_EQ(fileDuringCheck, "output: json\napi-key: NEWKEY1234\n");
  EXPECT_EQ(ReadFile(h.yaml()), "output: json\napi-key: NEWKEY1234\n");
  EXPECT_EQ(Mode(h.yaml()), 0600u);
  EXPECT_EQ(*loadVultrAPIKeyBackup(), "NEWKEY1234");
  EXPECT_EQ(Mode(h.backup()), 0600u);
  EXPECT_NE(console.printed.find("[✓] Vultr configured successfully!"), std::string::npos);
  // No override warning is printed, because VULTR_API_KEY is unset here.
  EXPECT_EQ(console.printed.find("overrides"), std::string::npos);
}

// A config file kept elsewhere and linked in (dotfiles) stays linked: the key goes into
// the file the link points at.
TEST_F(VultrTest, SignInWritesThroughALinkedConfigFile) {
  TempHome h;
  const fs::path real = h.home() / "dotfiles" / "vultr.yaml";
  WriteFile(real, "output: json\napi-key: OLDKEY\n");
  // The relative link target resolves against the link's own folder, so it points at the dotfiles
  // copy.
  fs::create_symlink("dotfiles/vultr.yaml", h.yaml());
  console.lines = {"y", ""};
  console.secrets = {"NEWKEY1234"};
  runner->Answer("account info", R"({"account": {}})");
  auto ok = p.Authenticate();
  ASSERT_TRUE(ok.has_value()) << ok.error().what();
  // The link survives the write, and the target gets the new key and 0600.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(h.yaml())));
  EXPECT_EQ(ReadFile(real), "output: json\napi-key: NEWKEY1234\n");
  EXPECT_EQ(Mode(real), 0600u);
}

TEST_F(VultrTest, SignInRejectedKeyLeavesFilesAsTheyWere) {
  // Each case starts in its own TempHome. A rejected key must leave the home file's existence,
  // text and mode as they were, and leave the backup holding EARLIER.
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* env;
  } cases[] = {
      {"no file stays no file", std::nullopt, nullptr},
      {"a file keeps its text and mode", "api-key: GOODKEY\n", nullptr},
      {"the environment's key does not decide", std::nullopt, "ENVGOOD"},
  };
  for (const auto& c : cases) {
    TempHome h;
    if (c.env) ::setenv("VULTR_API_KEY", c.env, 1);
    if (c.before) WriteFile(h.yaml(), *c.before, fs::perms(0640));
    ASSERT_TRUE(backupVultrAPIKey("EARLIER").has_value());
    // The runner outlives the loop, so its records are cleared for each case.
    runner->calls.clear();
    runner->keys.clear();
    runner->FailWith("account info",
                     "exit status 1: Error: error retrieving account information : "
                     "{\"error\":\"Invalid API token.\",\"status\":401}");
    // Answering "n" means no page is opened, as the last check of each case confirms.
    console.lines = {"n"};
    console.secrets = {"BADKEY"};
    auto ok = p.Authenticate();
    ASSERT_FALSE(ok.has_value()) << c.name;
    EXPECT_TRUE(ok.error().what().starts_with("API key validation failed: exit status 1")) << c.name;
    // Even with VULTR_API_KEY set, the key checked is the pasted one.
    EXPECT_EQ(runner->keys, std::vector<std::string>{"BADKEY"}) << c.name;
    EXPECT_EQ(fs::exists(h.yaml()), c.before.has_value()) << c.name;
    if (c.before) {
      EXPECT_EQ(ReadFile(h.yaml()), *c.before) << c.name;
      // The 0640 mode set above is restored along with the text.
      EXPECT_EQ(Mode(h.yaml()), 0640u) << c.name;
    }
    EXPECT_EQ(*loadVultrAPIKeyBackup(), "EARLIER") << c.name;  // a refused key is not backed up
    EXPECT_TRUE(console.opened.empty());
  }
}

TEST_F(VultrTest, SignInEmptyKeyWritesNothing) {
  TempHome h;
  console.lines = {"Y", ""};
  // A secret of spaces trims to nothing. It is refused before any file is written or any command
  // is run.
  console.secrets = {"   "};
  auto ok = p.Authenticate();
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().what(), "no API key provided");
  EXPECT_FALSE(fs::exists(h.yaml()));
  EXPECT_TRUE(runner->calls.empty());
}

TEST_F(VultrTest, SignInSaysWhenTheEnvironmentOverrides) {
  TempHome h;
  ::setenv("VULTR_API_KEY", "OTHERKEY", 1);
  // An account answer of "{}" is enough for the pasted key to pass. The warning is printed because
  // VULTR_API_KEY differs from the saved key.
  console.lines = {"n"};
  console.secrets = {"NEWKEY"};
  runner->Answer("account info", "{}");
  ASSERT_TRUE(p.Authenticate().has_value());
  EXPECT_NE(console.printed.find("VULTR_API_KEY is set in this environment and overrides the saved key"),
            std::string::npos);
}

// ---- SSH key

const char* kMyKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv9cQZ3lHn8m1wL0v2b6yq3Cq4vE3f0rU5pQ7wX9zA1 me@host";

TEST_F(VultrTest, EnsureSSHKeyFindsTheSameKeyUnderAnyName) {
  // The listed key has the same type and body as kMyKey, but a different comment and a different
  // name.
  runner->Answer(kKeys, std::string(R"({"ssh_keys": [{"id": "k-1", "name": "old-name", "ssh_key": ")") +
                            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOv9cQZ3lHn8m1wL0v2b6yq3Cq4vE3f0rU5pQ7wX9zA1 other" +
                            R"("}], "Meta": {"links": {"next": ""}}})");
  // Matching is by key material, so the existing entry's id and name are adopted and nothing is
  // created.
  ASSERT_TRUE(p.EnsureSSHKey("tarnwig", kMyKey).has_value());
  EXPECT_EQ(p.SSHKeyID(), "k-1");
  EXPECT_EQ(p.SSHKeyName(), "old-name");
  EXPECT_EQ(runner->Count("ssh-key create"), 0);
}

TEST_F(VultrTest, EnsureSSHKeyNameTakenByAnotherKey) {
  const std::string other =
      R"({"ssh_keys": [{"id": "k-9", "name": "tarnwig", "ssh_key": "ssh-rsa AAAAB3NzaC1yc2E= x"}]})";
  // The fallback name adds the first eight hex characters of the key's fingerprint to the
  // requested name.
  const std::string name = "tarnwig-" + ssh::PublicKeyFingerprintHex(kMyKey).substr(0, 8);
  const std::string createArgs = "ssh-key create --name " + name + " --key " + kMyKey + " --output json";
  // The create answer does not read: the id comes from a second list.
  runner->Answer(createArgs, "created, but not JSON");
  runner->Queue(kKeys, {other, std::nullopt});
  runner->Queue(kKeys,
                {R"({"ssh_keys": [{"id": "k-9", "name": "tarnwig"}, {"id": "k-new", "name": ")" + name + R"("}]})",
                 std::nullopt});
  ASSERT_TRUE(p.EnsureSSHKey("tarnwig", kMyKey).has_value());
  // List, create, then list again, each run once in this order.
  EXPECT_EQ(runner->calls, (std::vector<std::string>{kKeys, createArgs, kKeys}));
  EXPECT_EQ(p.SSHKeyID(), "k-new");
  EXPECT_EQ(p.SSHKeyName(), name);
}

TEST_F(VultrTest, EnsureSSHKeyRegistersWhenMissingAndFailsPlainly) {
  // A failed listing is read as an empty one, so registration goes on to create the key.
  runner->FailWith(kKeys, "exit status 1: boom");  // a failing list is a list without the key
  const std::string createArgs = std::string("ssh-key create --name tarnwig --key ") + kMyKey + " --output json";
  runner->Answer(createArgs, R"({"ssh_key": {"id": "k-2", "name": "tarnwig"}})");
  ASSERT_TRUE(p.EnsureSSHKey("tarnwig", kMyKey).has_value());
  EXPECT_EQ(p.SSHKeyID(), "k-2");

  runner->FailWith(createArgs, "exit status 1: Error: bad key");
  auto failed = p.EnsureSSHKey("tarnwig", kMyKey);
  ASSERT_FALSE(failed.has_value());
  // The create failure is wrapped in a fixed prefix. The id from the earlier success is left
  // unchanged.
  EXPECT_EQ(failed.error().what(), "failed to register SSH key: exit status 1: Error: bad key");
  EXPECT_EQ(p.SSHKeyID(), "k-2");
}

// The key registration runs on the console before the UI: its calls get the short limit,
// and a list that hits it ends the registration without trying to create.
TEST_F(VultrTest, EnsureSSHKeyCallsAreLimitedAndAHungListRegistersNothing) {
  runner->Answer(kKeys, R"({"ssh_keys": []})");
  const std::string createArgs = std::string("ssh-key create --name tarnwig --key ") + kMyKey + " --output json";
  runner->Answer(createArgs, R"({"ssh_key": {"id": "k-2", "name": "tarnwig"}})");
  ASSERT_TRUE(p.EnsureSSHKey("tarnwig", kMyKey).has_value());
  // Both the listing and the create are run with the short call limit, recorded per command line.
  EXPECT_EQ(runner->limits, (std::map<std::string, std::chrono::milliseconds>{{kKeys, ShortCallLimit()},
                                                                              {createArgs, ShortCallLimit()}}));

  // Unlike the plain failure above, a timed-out listing ends registration with an error, and no
  // create is tried.
  runner->answers[kKeys] = {"", Error("timed out", "timeout")};
  runner->calls.clear();
  auto hung = p.EnsureSSHKey("other", kMyKey);
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error().what(), "failed to register SSH key: failed to list SSH keys: timed out");
  EXPECT_EQ(runner->calls, std::vector<std::string>{kKeys});
}

// ---- boxes

TEST_F(VultrTest, ListBoxesFollowsEveryPage) {
  // Each page's next cursor is passed back as `--cursor`. The first page's `total` and `prev` do
  // not stop the walk.
  runner->Answer(kInstances, R"({"instances": [{"id": "a", "label": "one", "plan": "vc2-1c-1gb"}],
                                 "meta": {"total": 3, "links": {"next": "CUR1", "prev": ""}}})");
  runner->Answer(std::string(kInstances) + " --cursor CUR1",
                 R"({"instances": [{"id": "b"}], "meta": {"links": {"next": "CUR2"}}})");
  // A cursor that comes back ends the walk instead of looping.
  runner->Answer(std::string(kInstances) + " --cursor CUR2",
                 R"({"instances": [{"id": "c"}], "meta": {"links": {"next": "CUR1"}}})");
  // The plan list runs once after the instance pages. It gives the first box, on plan vc2-1c-1gb,
  // a monthly cost of 5.
  runner->Answer(kPlans, Fixture("plans.json"));
  auto boxes = p.ListBoxes();
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[2].ID, "c");
  EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, 5);
  EXPECT_EQ(runner->calls, (std::vector<std::string>{kInstances, std::string(kInstances) + " --cursor CUR1",
                                                     std::string(kInstances) + " --cursor CUR2", kPlans}));
}

// A page that fails after good ones fails the whole listing: no part of it stands for all.
TEST_F(VultrTest, ALaterPageThatFailsFailsTheListing) {
  // Both a tool failure and a cut-off JSON page on the second call must fail the whole listing.
  const std::string second = std::string(kInstances) + " --cursor CUR1";
  for (bool toolFails : {false, true}) {
    // Answers are cleared so the first loop's answer for the second page does not carry over.
    runner->answers.clear();
    runner->Answer(kInstances, R"({"instances": [{"id": "a"}], "meta": {"links": {"next": "CUR1"}}})");
    if (toolFails) {
      runner->FailWith(second, "exit status 1: Error: boom");
    } else {
      runner->Answer(second, R"({"instances": [{"id": "b"}, {"id": )");
    }
    runner->Answer(kPlans, Fixture("plans.json"));
    auto boxes = p.ListBoxes();
    ASSERT_FALSE(boxes.has_value()) << toolFails;
    EXPECT_EQ(boxes.error().what(), toolFails ? "failed to list instances: exit status 1: Error: boom"
                                              : "failed to parse instances: invalid JSON");
  }
}

// A refresh within the hour reuses the plan prices; a failed plan list is asked again.
TEST_F(VultrTest, ListBoxesReusesPlanPricesForAnHour) {
  // Trace of the steps: at 0 min the plans fail, so cost is 0 and nothing is kept. At 1 min they
  // answer (second run). At 31 and 60 min, 59 minutes after the answer, the kept prices are used.
  // At 62 min they are past the hour and a third run happens.
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return t; });
  runner->Answer(kInstances, R"({"instances": [{"id": "a", "label": "one", "plan": "vc2-1c-1gb"}]})");
  runner->FailWith(kPlans, "exit status 1: down");
  struct Step {
    std::chrono::minutes later;
    bool plansAnswer;
    int plansRuns;  // so far
    double cost;
  } steps[] = {
      {std::chrono::minutes(0), false, 1, 0},  // no prices: not kept
      {std::chrono::minutes(1), true, 2, 5},  {std::chrono::minutes(30), true, 2, 5},
      {std::chrono::minutes(29), true, 2, 5},  // 59 minutes after the prices came
      {std::chrono::minutes(2), true, 3, 5},
  };
  for (const auto& s : steps) {
    t += s.later;
    // Setting a plan answer does not by itself cause a run. The run count in each step shows
    // whether the kept prices were reused.
    if (s.plansAnswer) runner->Answer(kPlans, Fixture("plans.json"));
    auto boxes = p.ListBoxes();
    ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
    ASSERT_EQ(boxes->size(), 1u);
    EXPECT_DOUBLE_EQ((*boxes)[0].CostPerMonth, s.cost) << s.plansRuns;
    EXPECT_EQ(runner->Count("plans list"), s.plansRuns);
  }
}

// One plan list serves the listing's prices and every region's offers for the hour, in
// either order; a fresh fetch asks again and its answer is the one kept; a failed run
// keeps nothing, so the next call asks again.
TEST_F(VultrTest, OnePlanListServesTheListingAndEveryRegion) {
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  p.SetClockForTest([&] { return t; });
  runner->Answer(kInstances, R"({"instances": [{"id": "a", "label": "one", "plan": "vc2-1c-1gb"}]})");
  runner->Answer(kPlans, Fixture("plans.json"));
  auto cost = [&] { return p.ListBoxes().value().at(0).CostPerMonth; };
  auto firstPrice = [&](const std::string& region, bool fresh) {
    auto offers = fresh ? p.ListOffersFresh(region) : p.ListOffers(region);
    return offers.value().at(0).PricePerHour;
  };

  // Region codes in either case get offers from the same single plan run, which also prices the
  // listing.
  EXPECT_EQ(p.ListOffers("ams").value().size(), 4u);
  EXPECT_EQ(p.ListOffers("EWR").value().size(), 4u);
  EXPECT_DOUBLE_EQ(cost(), 5);
  EXPECT_EQ(runner->Count("plans list"), 1);

  t += std::chrono::minutes(59);
  std::string dearer = Fixture("plans.json");
  // The 18 characters replaced are exactly `"monthly_cost": 5,`, so only that price changes, to
  // 7.3.
  dearer.replace(dearer.find("\"monthly_cost\": 5,"), 18, "\"monthly_cost\": 7.3,");
  runner->Answer(kPlans, dearer);
  // Hourly prices are the monthly cost divided by 730: 5 / 730 while the first list is still
  // within its hour.
  EXPECT_DOUBLE_EQ(firstPrice("fra", false), 5.0 / 730);  // still the kept list
  EXPECT_EQ(runner->Count("plans list"), 1);
  // A fresh call runs the plan list again, and its answer replaces the kept one: 7.3 / 730.
  EXPECT_DOUBLE_EQ(firstPrice("ams", true), 7.3 / 730);
  EXPECT_EQ(runner->Count("plans list"), 2);
  // The other regions of the same fresh fetch take that answer; seconds later it is asked anew.
  t += std::chrono::seconds(9);
  EXPECT_DOUBLE_EQ(firstPrice("EWR", true), 7.3 / 730);
  EXPECT_EQ(runner->Count("plans list"), 2);
  t += std::chrono::seconds(1);
  EXPECT_DOUBLE_EQ(firstPrice("fra", true), 7.3 / 730);
  EXPECT_EQ(runner->Count("plans list"), 3);
  // The hour now counts from the third run's answer, so a plain call 59 minutes later still uses
  // 7.3.
  t += std::chrono::minutes(59);  // the fresh answer's hour
  EXPECT_DOUBLE_EQ(firstPrice("sgp", false), 7.3 / 730);
  EXPECT_DOUBLE_EQ(cost(), 7.3);
  EXPECT_EQ(runner->Count("plans list"), 3);

  // 61 minutes after that answer, the kept list has expired.
  t += std::chrono::minutes(2);
  runner->FailWith(kPlans, "exit status 1: down");
  // The failed fresh run is run 4 and keeps nothing. The listing that follows asks again (run 5)
  // and prices at 0.
  EXPECT_EQ(p.ListOffersFresh("ewr").error().what(), "failed to list plans: exit status 1: down");
  EXPECT_DOUBLE_EQ(cost(), 0);
  EXPECT_EQ(runner->Count("plans list"), 5);
  // Once plans answer again, the listing's run (run 6) is kept, and the offers call reuses it.
  runner->Answer(kPlans, Fixture("plans.json"));
  EXPECT_DOUBLE_EQ(cost(), 5);
  EXPECT_DOUBLE_EQ(firstPrice("ewr", false), 5.0 / 730);
  EXPECT_EQ(runner->Count("plans list"), 6);
}

TEST_F(VultrTest, ListBoxesBadOutput) {
  struct Case {
    const char* name;
    std::optional<std::string> out;  // nullopt: the tool fails
    std::string error;
    size_t boxes;
  } cases[] = {
      {"fixture", Fixture("instances.json"), "", 4},
      {"no instances", R"({"instances": []})", "", 0},
      {"empty output", "", "failed to parse instances: empty output", 0},
      {"truncated", R"({"instances": [{"id": "a"})", "failed to parse instances: invalid JSON", 0},
      {"tool fails", std::nullopt, "failed to list instances: exit status 1: Error: boom", 0},
  };
  for (const auto& c : cases) {
    runner->answers.clear();
    if (c.out) {
      runner->Answer(kInstances, *c.out);
    } else {
      runner->FailWith(kInstances, "exit status 1: Error: boom");
    }
    runner->FailWith(kPlans, "exit status 1: down");  // costs stay 0, no error
    auto boxes = p.ListBoxes();
    if (c.error.empty()) {
      ASSERT_TRUE(boxes.has_value()) << c.name << ": " << boxes.error().what();
      EXPECT_EQ(boxes->size(), c.boxes) << c.name;
      for (const auto& b : *boxes) EXPECT_EQ(b.CostPerMonth, 0) << c.name;
    } else {
      ASSERT_FALSE(boxes.has_value()) << c.name;
      EXPECT_EQ(boxes.error().what(), c.error) << c.name;
    }
  }
}

// Each action runs one `instance` subcommand with the id. Any text answer counts as success.
TEST_F(VultrTest, PowerAndDeleteByID) {
  struct Case {
    const char* name;
    std::function<Status()> call;
    std::string args;
  } cases[] = {
      {"delete", [&] { return p.DeleteBox("web", "id-1"); }, "instance delete id-1"},
      {"start", [&] { return p.PowerOn("web", "id-1"); }, "instance start id-1"},
      {"stop", [&] { return p.PowerOff("web", "id-1"); }, "instance stop id-1"},
  };
  for (const auto& c : cases) {
    runner->calls.clear();
    runner->Answer(c.args, "MESSAGE\nok\n");
    EXPECT_TRUE(c.call().has_value()) << c.name;
    EXPECT_EQ(runner->calls, std::vector<std::string>{c.args}) << c.name;
    // A 404 from the tool is turned into a user message that starts with a title and ends by
    // pointing to details.
    runner->FailWith(
        c.args, "exit status 1: Error: error deleting instance : {\"error\":\"Instance not found.\",\"status\":404}");
    auto failed = c.call();
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_TRUE(failed.error().what().starts_with("⚠️ Resource not found\n\n")) << c.name;
    EXPECT_TRUE(failed.error().what().ends_with(" for details")) << c.name;
  }
  // An id the tool would read as an option never reaches it ("-h" prints help and exits 0).
  runner->calls.clear();
  // Option-like, empty and multi-line ids are refused before any run, as the empty call log
  // afterwards shows.
  for (const char* id : {"-h", "--help", "", "a\nb"}) {
    auto refused = p.DeleteBox("web", id);
    ASSERT_FALSE(refused.has_value()) << id;
    EXPECT_TRUE(refused.error().what().starts_with("invalid instance id")) << id;
  }
  EXPECT_TRUE(runner->calls.empty());
}

// ---- creation

class VultrCreateTest : public VultrTest {
 protected:
  // Every create test starts with the OS list answered and key-1 registered, so the base command
  // carries `--ssh-keys key-1`. The setup calls are then cleared.
  void SetUp() override {
    runner->Answer(kOS, Fixture("os.json"));
    runner->Answer(std::string(kKeys), R"({"ssh_keys": [{"id": "key-1", "name": "tarnwig", "ssh_key": ")" +
                                           std::string(kMyKey) + R"("}]})");
    ASSERT_TRUE(p.EnsureSSHKey("tarnwig", kMyKey).has_value());
    runner->calls.clear();
  }
  // The create call of the run (the last one starting with "instance create").
  std::vector<std::string> Creates() const {
    // Keeps only the create calls, so the checks ignore the OS listing and other calls.
    std::vector<std::string> out;
    for (const auto& c : runner->calls) {
      if (c.starts_with("instance create")) out.push_back(c);
    }
    return out;
  }
  // `--os 2284` is what the OS list maps "Ubuntu 24.04 LTS x64" to, as PlainCreate shows.
  const std::string base =
      "instance create --label web --region ewr --plan vc2-1c-1gb --os 2284 --tags TARNWIG "
      "--output json --ssh-keys key-1";
};

TEST_F(VultrCreateTest, PlainCreate) {
  runner->Answer(base, Fixture("instance_create.json"));
  // The OS name is first resolved through the OS listing. The result is the created instance's id.
  auto made = p.CreateBox("web", "rg-web", "ewr", "vc2-1c-1gb", "Ubuntu 24.04 LTS x64", "", {});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, "4b2f5a1e-0000-4000-8000-000000000001");  // the new instance's ID, as its listing gives it
  EXPECT_EQ(runner->calls, (std::vector<std::string>{kOS, base}));
  // An OS given by its id is passed as it is.
  runner->calls.clear();
  // An all-digit OS value is passed through without an OS listing reaching the create call.
  ASSERT_TRUE(p.CreateBox("web", "", "ewr", "vc2-1c-1gb", "2284", "", {}).has_value());
  EXPECT_EQ(Creates(), std::vector<std::string>{base});
}

TEST_F(VultrCreateTest, UnknownOSFailsBeforeTheTool) {
  // The name lookup is case-sensitive, so the lower-case name fails before any create.
  auto r = p.CreateBox("web", "", "ewr", "vc2-1c-1gb", "ubuntu 24.04 lts x64", "", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "failed to resolve OS image: image 'ubuntu 24.04 lts x64' not found");
  EXPECT_TRUE(Creates().empty());
}

TEST_F(VultrCreateTest, ScriptGoesAsAFileOnlyAndAnOldToolIsNamed) {
  const std::string script = "#!/bin/sh\necho vnc-password=s3cret\n";
  struct Case {
    const char* name;
    bool oldTool;
  } cases[] = {{"tool 3.9 or later", false}, {"older tool", true}};
  for (const auto& c : cases) {
    runner->calls.clear();
    std::string seenPath, seenText;
    // The handler only takes the create carrying a script file. Other commands return nullopt and
    // fall through to the scripted answers.
    runner->handler = [&](const std::vector<std::string>& args) -> std::optional<CommandOutput> {
      const std::string joined = platform::JoinArgs(args);
      if (!joined.starts_with(base + " --userdata-file ")) return std::nullopt;
      // 17 is the length of " --userdata-file ", so what remains is the script file's path.
      seenPath = joined.substr(base.size() + 17);
      seenText = ReadFile(seenPath);
      if (c.oldTool) return CommandOutput{"", Error("exit status 1: Error: unknown flag: --userdata-file")};
      return CommandOutput{Fixture("instance_create.json"), std::nullopt};
    };
    auto r = p.CreateBox("web", "", "ewr", "vc2-1c-1gb", "Ubuntu 24.04 LTS x64", script, {});
    const fs::path folder = fs::temp_directory_path() / ("tarnwig-" + std::to_string(::geteuid()));
    EXPECT_TRUE(seenPath.starts_with((folder / "tarnwig-init-").string())) << c.name << seenPath;
    EXPECT_EQ(seenText, script) << c.name;
    // The temporary script file is removed after both a success and a failure.
    EXPECT_FALSE(fs::exists(seenPath)) << c.name;  // removed once the call is over
    // The script never reaches a command line, where every local user could read it.
    EXPECT_EQ(Creates(), std::vector<std::string>{base + " --userdata-file " + seenPath}) << c.name;
    if (!c.oldTool) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().what();
      continue;
    }
    // An "unknown flag" failure is turned into a message naming the needed tool version.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(
        r.error().what().starts_with("⚠️ vultr-cli is too old for set-up scripts\n\n"
                                     "Set-up scripts need vultr-cli 3.9 or later.\n\n"))
        << r.error().what();
    EXPECT_TRUE(r.error().what().ends_with(" for details")) << r.error().what();
  }
}

TEST_F(VultrCreateTest, OtherFailuresAreNotRetriedInline) {
  // A create with a script fails with an OS error. The test then checks that no second create is
  // made without the script.
  runner->handler = [&](const std::vector<std::string>& args) -> std::optional<CommandOutput> {
    const std::string joined = platform::JoinArgs(args);
    if (joined.starts_with(base + " --userdata-file ")) {
      return CommandOutput{"", Error("exit status 1: Error: error creating instance : {\"error\":\"Invalid os_id.\"}")};
    }
    return std::nullopt;
  };
  auto r = p.CreateBox("web", "", "ewr", "vc2-1c-1gb", "2284", "echo hi\n", {});
  ASSERT_FALSE(r.has_value());
  // An "Invalid os_id" failure becomes the OS-not-available message, after exactly one create.
  EXPECT_TRUE(r.error().what().starts_with("⚠️ OS image not available")) << r.error().what();
  EXPECT_EQ(Creates().size(), 1u);
}

TEST_F(VultrCreateTest, PortsMakeAFirewallGroupWithAnSSHRule) {
  // The group's description is built from the box label: tarnwig-web-fw.
  const std::string group = "firewall group create --description tarnwig-web-fw --output json";
  runner->Answer(group, R"({"firewall_group": {"id": "fw-1"}})");
  auto rule = [](int port) {
    return "firewall rule create fw-1 --protocol tcp --port " + std::to_string(port) +
           " --subnet 0.0.0.0 --size 0 --ip-type v4";
  };
  runner->Answer(rule(22), "{}");
  runner->Answer(rule(5901), "{}");
  runner->FailWith(rule(8080), "exit status 1: Error: Invalid port.");  // only logged
  runner->Answer(base + " --firewall-group fw-1", Fixture("instance_create.json"));
  ASSERT_TRUE(p.CreateBox("web", "", "ewr", "vc2-1c-1gb", "Ubuntu 24.04 LTS x64", "", {22, 5901, 8080}).has_value());
  // The SSH rule for port 22 is added first, then one rule per requested port, so 22 appears
  // twice. The failure for 8080 does not stop the create with the group.
  EXPECT_EQ(runner->calls, (std::vector<std::string>{kOS, group, rule(22), rule(22), rule(5901), rule(8080),
                                                     base + " --firewall-group fw-1"}));
}

TEST_F(VultrCreateTest, WithoutTheSSHRuleTheBoxGetsNoGroup) {
  struct Case {
    const char* name;
    bool groupFails;
  } cases[] = {{"group fails", true}, {"SSH rule fails", false}};
  for (const auto& c : cases) {
    // The previous case's answer or failure for the group is removed before this case sets its
    // own.
    runner->answers.erase("firewall group create --description tarnwig-web-fw --output json");
    runner->calls.clear();
    if (c.groupFails) {
      runner->FailWith("firewall group create --description tarnwig-web-fw --output json", "exit status 1: no");
    } else {
      runner->Answer("firewall group create --description tarnwig-web-fw --output json",
                     R"({"firewall_group": {"id": "fw-2"}})");
      runner->FailWith("firewall rule create fw-2 --protocol tcp --port 22 --subnet 0.0.0.0 --size 0 --ip-type v4",
                       "exit status 1: Error: required flag(s) \"size\" not set");
    }
    runner->Answer(base, Fixture("instance_create.json"));
    ASSERT_TRUE(p.CreateBox("web", "", "ewr", "vc2-1c-1gb", "2284", "", {80}).has_value()) << c.name;
    // If either the group or its SSH rule fails, the box is created with no `--firewall-group`.
    EXPECT_EQ(Creates(), std::vector<std::string>{base}) << c.name;
  }
}

TEST_F(VultrCreateTest, FailedCreateIsTheUserText) {
  runner->FailWith(base,
                   "exit status 1: Error: error creating instance : "
                   "{\"error\":\"Plan is not available in the selected region.\",\"status\":400}");
  auto r = p.CreateBox("web", "", "ewr", "vc2-1c-1gb", "2284", "", {});
  ASSERT_FALSE(r.has_value());
  // The tool's 400 message about the plan becomes a short user title.
  EXPECT_TRUE(r.error().what().starts_with("⚠️ Plan not available\n\n")) << r.error().what();
}

// ---- catalogue and offers

TEST_F(VultrTest, RegionsImagesAndOSIDs) {
  runner->Answer("regions list --output json --per-page 500", Fixture("regions.json"));
  auto regions = p.GetRegions();
  ASSERT_TRUE(regions.has_value());
  // The second entry in region order is Amsterdam, whose two trailing numbers are 0.
  EXPECT_EQ((*regions)[1], (models::Region{"ams", "vultr", "Amsterdam, NL", "Amsterdam", 0, 0}));
  ASSERT_TRUE(p.GetRegions().has_value());
  // Regions are kept for the provider's lifetime, so the second call makes no run.
  EXPECT_EQ(runner->Count("regions list"), 1);  // kept for the run

  runner->Answer(kOS, Fixture("os.json"));
  EXPECT_EQ(p.GetImages()->size(), 4u);
  EXPECT_TRUE(p.ValidateImage("Debian 12 x64 (bookworm)").has_value());
  EXPECT_TRUE(p.ValidateImage("2514").has_value());
  // Image names are matched case-sensitively, and this error names Vultr, unlike the create path's
  // message.
  EXPECT_EQ(p.ValidateImage("debian 12 x64 (bookworm)").error().what(),
            "image 'debian 12 x64 (bookworm)' not found on Vultr");
  // A listed name maps to its OS id. An all-digit value comes back as it is.
  EXPECT_EQ(*p.GetOSID("Debian 12 x64 (bookworm)"), "2136");
  EXPECT_EQ(*p.GetOSID("1743"), "1743");
  runner->FailWith(kOS, "exit status 1: down");
  EXPECT_EQ(p.GetImages().error().what(), "failed to list OS images: exit status 1: down");
  // JSON whose `os` field is a number is a parse error, not a list failure.
  runner->Answer(kOS, "{\"os\": 5}");
  EXPECT_TRUE(p.GetOSID("x").error().what().starts_with("failed to parse OS images: "));
}

TEST_F(VultrTest, OffersCachedInMemoryAndInTheAnswerCache) {
  // The database is created under a per-process folder and removed at the end of the test.
  auto dir = fs::temp_directory_path() / ("vultr-offers-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto database = db::DB::New((dir / "cache.db").string());
  ASSERT_TRUE(database.has_value()) << database.error().what();
  VultrProvider q{*database, runner, console};
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  q.SetClockForTest([&] { return t; });
  runner->Answer(kPlans, Fixture("plans.json"));
  // An upper-case region code is stored under its lower-case id.
  auto offers = q.ListOffers("AMS");
  ASSERT_TRUE(offers.has_value()) << offers.error().what();
  EXPECT_EQ(offers->size(), 4u);
  EXPECT_EQ((*offers)[0].Region.ID, "ams");
  ASSERT_TRUE(q.ListOffers("ams").has_value());
  EXPECT_EQ(runner->Count("plans list"), 1);
  // A new run answers from the answer cache.
  VultrProvider fresh{*database, runner, console};
  EXPECT_EQ(*fresh.ListOffers("ams"), *offers);
  EXPECT_EQ(runner->Count("plans list"), 1);
  // A fresh call asks the tool; its failure keeps nothing.
  t += std::chrono::seconds(30);
  runner->FailWith(kPlans, "exit status 1: down");
  EXPECT_EQ(q.ListOffersFresh("ams").error().what(), "failed to list plans: exit status 1: down");
  EXPECT_EQ(runner->Count("plans list"), 2);
  EXPECT_EQ(*q.ListOffers("ams"), *offers);  // from the answer cache again
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnwig::cloud
