// The tarnwig program: puts the pieces together in a fixed start order, then hands the
// console to the terminal UI until the user quits.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "cmd/tarnwig/crash.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/platform/tasks.hpp"
#include "internal/cloud/script_file.hpp"
#include "internal/db/db.hpp"
#include "internal/geo/geo.hpp"
#include "internal/platform/console_stops.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/heap.hpp"
#include "internal/platform/process.hpp"
#include "internal/ssh/keys.hpp"
#include "internal/startup/print.hpp"
#include "internal/startup/sequence.hpp"
#include "internal/ui/app.hpp"

namespace {

using namespace tarnwig;

constexpr const char* kVersion = "v" TARNWIG_VERSION;

// Only the first argument is looked at.
bool isVersionSwitch(int argc, char** argv) {
  if (argc < 2) return false;
  std::string_view first = argv[1];
  return first == "--version" || first == "-v" || first == "version";
}

void rotateLogs() {
  activitylog::RotateResult r = activitylog::RotateLogs();
  if (!r.note.empty()) activitylog::StdLogf("Log rotation: %s", r.note);
}

std::filesystem::path ensureConfigDir() {
  auto dir = configdir::EnsureConfigDir();
  if (!dir) entry::Fatalf("Failed to determine config directory: %v", dir.error().what());
  return *dir;
}

// Entries that cannot be written are dropped one by one without a word; say it once while
// the console is still ours.
void warnIfLogUnwritable() {
  if (auto st = activitylog::CheckWritable(); !st) {
    std::fprintf(stderr, "Activity log cannot be written: %s; going on without it\n", st.error().what().c_str());
  }
}

std::shared_ptr<db::DB> openDatabase(const std::filesystem::path& configDir) {
  auto database = db::DB::New((configDir / "tarnwig.db").string());
  if (!database) entry::Fatalf("Failed to initialize database: %v", database.error().what());
  return *database;
}

void applyRegionOverrides(db::DB& database) {
  (void)geo::ApplyOverrides(&database, geo::ForceSeedRequested());  // a failure is not looked at
}

// The questions that follow read their answers from standard input, and the full-screen UI
// needs a terminal there: without one, say so before the first question.
void warnIfNoTerminal() {
  if (::isatty(STDIN_FILENO)) return;
  std::fprintf(stderr,
               "no terminal: standard input is not a terminal; the console questions read their answers from it, "
               "and the full-screen UI will not start\n");
}

// The checks run in line mode: a tool that prompts on the terminal (a role's MFA code,
// say) can be answered here, and the tool keeps what it got for the runs that follow.
void runConsoleStartup(const cloud::Bindings& bindings) {
  // Ctrl-Z and fg in line mode, until the full-screen UI takes them over.
  platform::ArmConsoleStops();
  platform::SetCapturedRunsShareTerminal(true);
  startup::RunStartupSequence(bindings);
}

// Finds or offers to create the user's key pair and hands its public key to every cloud.
void setUpSSHKey(const cloud::Bindings& bindings) {
  auto key = ssh::DetectUserKey();
  if (!key) {
    startup::PrintInfo("No SSH key found");
    if (!startup::PromptGenerateKey()) return;
    key = ssh::GenerateKey("ed25519");
    if (!key) {
      startup::PrintError(activitylog::Sprintf("Failed to generate SSH key: %v", key.error().what()));
      return;
    }
    startup::PrintSuccess(activitylog::Sprintf("Generated SSH key: %s", key->PublicKeyPath));
  }
  for (const auto& binding : bindings.InOrder()) binding->UseSSHKey(key->PublicKey);
}

std::shared_ptr<ui::App> buildApp(const std::shared_ptr<db::DB>& database, const cloud::Bindings& bindings) {
  ui::AppOptions o;
  o.db = database;
  o.bindings = bindings;
  // The run's one task pool: the adapters' background work starts there too.
  o.scheduler = platform::Tasks();
  return ui::NewApp(std::move(o));
}

// Nothing written through the standard logger may reach the screen once the UI owns it,
// and no tool run from here on can reach the terminal.
void handConsoleToTUI() {
  platform::SetCapturedRunsShareTerminal(false);
  platform::DisarmConsoleStops();
  std::fflush(stdout);
  std::fflush(stderr);
  activitylog::RedirectStandardLogger();
}

// Holds the main thread until the user quits.
[[nodiscard]] Status runTUI(ui::App& app) { return app.Run(); }

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::filesystem::file_time_type::clock::now();
  // Before any thread starts: a thread's first allocation picks its arena.
  platform::TuneHeap();
  entry::ArmCrashHandler();
  entry::ArmEndingSignals();
  activitylog::MirrorStandardLoggerToConsole();
  if (isVersionSwitch(argc, argv)) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  rotateLogs();
  const std::filesystem::path configDir = ensureConfigDir();
  // A run killed during a save leaves its temporary file behind.
  (void)platform::RemoveStaleTempFiles(configDir, started);
  // So does a creation killed midway, with its set-up script (a VNC password, say). The
  // minute spares another run's script that its tool is reading at this moment.
  (void)cloud::RemoveStaleScriptFiles(started - std::chrono::minutes(1));
  warnIfLogUnwritable();
  std::shared_ptr<db::DB> database = openDatabase(configDir);
  applyRegionOverrides(*database);
  // One shared adapter per cloud for the whole run, bound once; every screen gets this list.
  const cloud::Bindings bindings = cloud::NewBindings(database);
  warnIfNoTerminal();
  runConsoleStartup(bindings);
  setUpSSHKey(bindings);
  std::shared_ptr<ui::App> app = buildApp(database, bindings);
  handConsoleToTUI();
  activitylog::Logf("Starting TUI");
  if (auto ran = runTUI(*app); !ran) {
    activitylog::Logf("TUI error: %v", ran.error().what());
    // The standard logger reaches only the log by now, and the user must learn why.
    std::fprintf(stderr, "TUI error: %s\n", ran.error().what().c_str());
    entry::Fatalf("TUI error: %v", ran.error().what());
  }
  activitylog::Logf("TUI exited");
  (void)database->Close();
  entry::Exit(0);
}
