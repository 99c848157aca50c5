#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

#include "internal/platform/format.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/cloud/vultr/vultr.hpp"
#include "internal/cloud/vultr/vultr_internal.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/secret_file.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/tasks.hpp"

namespace tarnwig::cloud {

std::size_t VultrVerbAt(const std::vector<std::string_view>& words) { return words[0] == "firewall" ? 2 : 1; }

namespace {

namespace fs = std::filesystem;
using vultr::Log;

// Where a run's log lines go: the log at once, or a list a run started early keeps for
// the moment its answer is taken.
using LogTo = std::function<void(std::string_view)>;

constexpr const char* kBackupFile = "vultr-api-key";
constexpr const char* kHomeConfig = ".vultr-cli.yaml";
constexpr const char* kFolderConfig = "vultr-cli.yaml";

std::string EnvKey() {
  const char* v = std::getenv("VULTR_API_KEY");
  return v ? std::string(platform::Trim(v)) : std::string();
}

std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool's user configuration folder (Go's os.UserConfigDir).
fs::path UserConfigFolder(const fs::path& home) {
#ifdef _WIN32
  if (const char* appData = std::getenv("APPDATA"); appData && *appData) return fs::path(appData);
#else
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
#endif
  return home / ".config";
}

std::string KeyIn(const fs::path& path) {
  auto text = ReadText(path);
  return text ? vultr::parseVultrAPIKey(*text) : std::string();
}

ToolRun RunVultr(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env,
                 std::chrono::milliseconds timeout) {
  // JSON comes from stdout alone: a warning on stderr must not spoil the answer. The error
  // carries what the tool said of why.
  return RunTool({.tool = "vultr-cli",
                  .verbAt = VultrVerbAt,
                  .output = ToolOutput::Stdout,
                  .outputInError = false,
                  .reason = vultr::ToolReason,
                  .reasonInBoth = true,
                  .env = std::move(env),
                  .timeout = timeout},
                 args);
}

// Logs what the run printed, on the thread that takes its answer, and shapes the answer.
CommandOutput FinishVultr(ToolRun run) {
  OutputLog log;
  if (!run.answer.ok()) {
    Log(platform::Sprintf("Error: %s, Output: %s", ProcessErrorText(run),
                          *vultr::MaskedForLog(run.result.combined(), [&](std::string_view t) { return log.Cut(t); })));
    run.answer.output.clear();
    return std::move(run.answer);
  }
  // A long list every minute would fill the log: it keeps the head, as failure lines do.
  if (auto shown = vultr::MaskedForLog(run.answer.output, [&](std::string_view t) { return log.CutUnlessSpent(t); }))
    Log(platform::Sprintf("OUT: %s", *shown));
  return std::move(run.answer);
}

void EnsureYAML(const LogTo& log) {
  // The plan list's early run looks at the same file as the instance list's: one restores it.
  static std::mutex& restoreMu = *new std::mutex;
  std::lock_guard lock(restoreMu);
  auto home = configdir::HomeDir();
  if (!home) return;
  if (!KeyIn(UserConfigFolder(*home) / kFolderConfig).empty() || !KeyIn(*home / kHomeConfig).empty()) return;
  auto key = loadVultrAPIKeyBackup();
  if (!key || key->empty()) {
    log("No backup key available to restore ~/.vultr-cli.yaml");
    return;
  }
  auto path = vultrToolConfigPath();
  Status written = path ? writeVultrYAMLKey(*path, *key) : Status(Fail(path.error()));
  if (written) {
    log("Restored ~/.vultr-cli.yaml from backup");
  } else {
    log(platform::Sprintf("Failed to restore ~/.vultr-cli.yaml from backup: %s", written.error().what()));
  }
}

std::vector<std::pair<std::string, std::string>> APIEnv(const LogTo& log) {
  EnsureYAML(log);
  auto key = resolveVultrAPIKey();
  if (!key) {
    log(platform::Sprintf("Vultr API key lookup error: %s", key.error().what()));
    log("Vultr API key not found in env or ~/.vultr-cli.yaml");
    return {};
  }
  log(platform::Sprintf("Using Vultr API key from %s (%s)", key->source, vultr::MaskKey(key->key)));
  if (key->source == "env") return {};
  // Replaces every entry of the name: of two, the tool would take the first.
  return {{"VULTR_API_KEY", key->key}};
}

}  // namespace

[[nodiscard]] Result<fs::path> vultrToolConfigPath() {
  auto home = configdir::HomeDir();
  if (!home) return Fail(home.error());
  fs::path inFolder = UserConfigFolder(*home) / kFolderConfig;
  std::error_code ec;
  if (fs::exists(inFolder, ec)) return inFolder;
  return *home / kHomeConfig;
}

[[nodiscard]] Result<VultrAPIKey> resolveVultrAPIKey() {
  if (std::string env = EnvKey(); !env.empty()) return VultrAPIKey{env, "env"};
  auto path = vultrToolConfigPath();
  if (!path) return Fail(path.error());
  auto text = ReadText(*path);
  if (!text) return Fail("open " + path->string() + ": no such file or not readable");
  std::string key = vultr::parseVultrAPIKey(*text);
  if (key.empty()) return Fail(platform::Sprintf("api-key missing in %s", path->string()));
  return VultrAPIKey{key, path->string()};
}

[[nodiscard]] Status backupVultrAPIKey(const std::string& key) {
  auto dir = configdir::EnsureConfigDir();
  if (!dir) return Fail(dir.error());
  return platform::WriteSecretFile(*dir / kBackupFile, key);
}

[[nodiscard]] Result<std::string> loadVultrAPIKeyBackup() {
  auto dir = configdir::ConfigDir();
  if (!dir) return Fail(dir.error());
  auto secret = platform::ReadSecretFile(*dir / kBackupFile);
  if (!secret) return Fail(secret.error());
  return std::string(platform::Trim(*secret));
}

[[nodiscard]] Status writeVultrYAMLKey(const fs::path& path, const std::string& key) {
  // Older tools create an empty world-readable file themselves: never write the key into
  // that inode, replace it with a new owner-only one.
  std::string text = ReadText(path).value_or("");
  return platform::ReplaceFile(path, vultr::WithAPIKeyLine(text, key), 0600);
}

void ensureVultrYAML() { EnsureYAML(Log); }

std::vector<std::pair<std::string, std::string>> withVultrAPIEnv() { return APIEnv(Log); }

RealVultrCommandRunner::RealVultrCommandRunner(std::chrono::milliseconds timeout, std::chrono::milliseconds probe,
                                               std::shared_ptr<platform::TaskPool> pool)
    : timeout_(timeout), probe_(probe), pool_(std::move(pool)) {}

namespace {
bool IsProbe(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[0] == "account" && args[1] == "info";
}
}  // namespace

CommandOutput RealVultrCommandRunner::Run(const std::vector<std::string>& args) {
  Log("Running: vultr-cli " + vultr::ShownArgs(args));
  return FinishVultr(RunVultr(args, withVultrAPIEnv(), IsProbe(args) ? probe_ : timeout_));
}

std::function<CommandOutput()> RealVultrCommandRunner::Begin(const std::vector<std::string>& args) {
  // As the Hetzner runner's; the run's log lines are kept and written when it is taken.
  struct Ran {
    std::vector<std::string> lines;
    ToolRun run;
  };
  const auto limit = IsProbe(args) ? probe_ : timeout_;
  return BeginOnPool<Ran>(
      *pool_,
      [args, limit] {
        Ran ran;
        LogTo keep = [&ran](std::string_view line) { ran.lines.emplace_back(line); };
        keep("Running: vultr-cli " + vultr::ShownArgs(args));
        ran.run = RunVultr(args, APIEnv(keep), limit);
        return ran;
      },
      [](Ran ran) {
        for (const auto& line : ran.lines) Log(line);
        return FinishVultr(std::move(ran.run));
      });
}

CommandOutput RealVultrCommandRunner::RunWithAPIKey(const std::vector<std::string>& args, const std::string& key) {
  Log("Running: vultr-cli " + vultr::ShownArgs(args));
  Log(platform::Sprintf("Using Vultr API key from sign-in (%s)", vultr::MaskKey(key)));
  return FinishVultr(RunVultr(args, {{"VULTR_API_KEY", key}}, IsProbe(args) ? probe_ : timeout_));
}

VultrProvider::VultrProvider(std::shared_ptr<db::DB> db, std::shared_ptr<CommandRunner> runner, Console& console,
                             VultrOptions options)
    : db_(std::move(db)), runner_(std::move(runner)), console_(console), options_(std::move(options)) {}

std::shared_ptr<VultrProvider> NewVultrProvider(std::shared_ptr<db::DB> db) {
  return std::make_shared<VultrProvider>(std::move(db), std::make_shared<RealVultrCommandRunner>());
}

void VultrProvider::SetClockForTest(Clock clock) {
  now_ = clock;
  available_.SetClockForTest(clock);
  authenticated_.SetClockForTest(std::move(clock));
}

bool VultrProvider::IsInstalled() const { return platform::LookPath("vultr-cli").has_value(); }

bool VultrProvider::probe(ProbeMemo& memo, bool needInstalled, platform::FormatString<std::string> failLog) {
  if (auto remembered = memo.Get()) return *remembered;
  bool yes = false;
  const bool installed = IsInstalled();
  if (!needInstalled || installed) {
    CommandOutput r = runner_->Run({"account", "info"});
    yes = r.ok();
    if (!yes) Log(platform::Sprintf(failLog, r.error->what()));
    // The real runner gives `account info` the short limit.
    if (!yes && r.error->Is("timeout")) {
      Log(platform::Sprintf("Sign-in check: no answer within %d s, counted as not signed in",
                            ShortCallLimit().count()));
    }
    // With the tool on the search path both probes are this one run's answer: the other
    // takes it too, so the log-in view does not ask again what the console start-up asked.
    if (installed) (&memo == &available_ ? authenticated_ : available_).Set(yes);
  }
  memo.Set(yes);
  return yes;
}

bool VultrProvider::IsAvailable() {
  return probe(available_, /*needInstalled=*/true, "IsAvailable account info failed: %s");
}

bool VultrProvider::IsAuthenticated() {
  return probe(authenticated_, /*needInstalled=*/false, "IsAuthenticated account info failed: %s");
}

std::string VultrProvider::friendly(const Error& e) const {
  return FormatVultrUserFriendlyError(e.what(), options_.consoleURL, activitylog::GetLogDir());
}

}  // namespace tarnwig::cloud
