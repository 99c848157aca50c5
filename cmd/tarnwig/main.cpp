// The tarnwig program: puts the pieces together in a fixed start order, then hands the
// console to the terminal UI until the user quits.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "cmd/tarnwig/crash.hpp"
#include "internal/activitylog/activitylog.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/db/db.hpp"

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

std::shared_ptr<db::DB> openDatabase(const std::filesystem::path& configDir) {
  auto database = db::DB::New((configDir / "tarnwig.db").string());
  if (!database) entry::Fatalf("Failed to initialize database: %v", database.error().what());
  return *database;
}

// Slot: the region-place overrides (geo::ApplyOverrides with the DB handle; its error is ignored).
void applyRegionOverrides(db::DB& /*database*/) {}

// Slot: the five provider adapters, one shared instance each, all given the DB handle
// (NewAzureProvider, NewGCPProvider, NewHetznerProvider, NewAWSProvider, NewVultrProvider).
struct Providers {};
Providers buildProviders(const std::shared_ptr<db::DB>& /*database*/) { return {}; }

// Slot: the console start-up sequence (startup::RunStartupSequence with the five adapters).
void runConsoleStartup(Providers& /*providers*/) {}

// Slot: find or create the user's SSH key pair and hand its public key to the adapters
// (ssh::DetectUserKey / GenerateKey, SetSSHKey, EnsureSSHKey "tarnwig" at Hetzner and Vultr).
void setUpSSHKey(Providers& /*providers*/) {}

// Slot: the terminal UI application (NewApp with the DB handle and the five adapters).
struct App {};
App buildApp(const std::shared_ptr<db::DB>& /*database*/, Providers& /*providers*/) { return {}; }

// Nothing written through the standard logger may reach the screen once the UI owns it.
void handConsoleToTUI() {
  std::fflush(stdout);
  std::fflush(stderr);
  activitylog::RedirectStandardLogger();
}

// Slot: Run of App, holding the main thread until the user quits; an error ends the run.
Status runTUI(App& /*app*/) { return {}; }

}  // namespace

int main(int argc, char** argv) {
  entry::ArmCrashHandler();
  activitylog::MirrorStandardLoggerToConsole();
  if (isVersionSwitch(argc, argv)) {
    std::printf("%s\n", kVersion);
    return 0;
  }
  rotateLogs();
  const std::filesystem::path configDir = ensureConfigDir();
  std::shared_ptr<db::DB> database = openDatabase(configDir);
  applyRegionOverrides(*database);
  Providers providers = buildProviders(database);
  runConsoleStartup(providers);
  setUpSSHKey(providers);
  App app = buildApp(database, providers);
  handConsoleToTUI();
  activitylog::Logf("Starting TUI");
  if (auto ran = runTUI(app); !ran) {
    activitylog::Logf("TUI error: %v", ran.error().what());
    entry::Fatalf("TUI error: %v", ran.error().what());
  }
  activitylog::Logf("TUI exited");
  (void)database->Close();
  entry::Exit(0);
}
