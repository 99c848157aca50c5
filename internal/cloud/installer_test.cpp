/*
 * Tests EnsureCLI's install plans with either the real host over a throwaway PATH or a scripted
 * host. FakeManagers builds a temporary bin directory that becomes the whole PATH and copies in
 * the chosen fake package managers. It also points those fakes at a call log through environment
 * variables. Each test then compares the logged command lines and the host's printed text with
 * what the plan should do. The Windows cases run real commands against these fakes, while the
 * Debian cases use ScriptedHost so nothing is started. SetUp and TearDown must bracket every test
 * because PATH and the fake variables are shared by the whole process.
 */
#include "internal/cloud/installer.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Appended to every expected winget command line, so each winget case spells out only the package
// id.
const std::string kWingetTail = " -e --accept-source-agreements --accept-package-agreements --disable-interactivity";

// The real host with its console lines recorded.
class RecordingHost : public InstallHost {
 public:
  // Each call builds a fresh RealInstallHost and forwards to it. Only Print is intercepted: it
  // appends to printed, so a test can compare the whole console output at once.
  bool Found(const std::string& c) override { return RealInstallHost().Found(c); }
  Result<int> RunShown(const std::vector<std::string>& argv) override { return RealInstallHost().RunShown(argv); }
  void RunQuiet(const std::vector<std::string>& argv) override { RealInstallHost().RunQuiet(argv); }
  void Print(std::string_view text) override { printed.append(text); }
  std::string printed;
};

// A temporary PATH holding only the chosen fake package managers.
class FakeManagers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so afterwards tmpl holds the created
    // directory's path.
    char tmpl[] = "/tmp/tarnwig-installer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    bin_ = root_ / "bin";
    fs::create_directory(bin_);
    // PATH is saved here and replaced by bin_ alone, so only fakes copied in by install() or tools
    // written by a test can be found. TearDown puts the saved value back.
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("TARNWIG_FAKE_BIN", bin_.c_str(), 1);
    ::setenv("TARNWIG_FAKE_LOG", (root_ / "calls.log").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    // Every variable a case may set is cleared, so a status set by one parameterised case cannot
    // leak into the next.
    for (const char* v : {"TARNWIG_FAKE_BIN", "TARNWIG_FAKE_LOG", "TARNWIG_FAKE_WINGET_STATUS",
                          "TARNWIG_FAKE_CHOCO_STATUS", "TARNWIG_FAKE_SCOOP_STATUS", "TARNWIG_FAKE_SCOOP_BUCKET_STATUS"})
      ::unsetenv(v);
    fs::remove_all(root_);
  }

  // Copies one fake script from the source tree into bin_. copy_file throws if that name was
  // already installed in this test.
  void install(const std::string& manager) {
    fs::copy_file(fs::path(TARNWIG_SOURCE_DIR) / "tests" / "fakes" / manager, bin_ / manager);
  }
  // Reads the call log line by line. If the log file is absent, for instance when nothing ran, the
  // result is an empty list.
  std::vector<std::string> calls() const {
    std::ifstream in(root_ / "calls.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path root_, bin_;
  std::string oldPath_;
};

// One Windows scenario: which fakes are on PATH, the environment they get, the log lines expected
// in order, the exact printed text, and an error prefix.
struct WindowsCase {
  const char* name;
  CLITool tool;
  std::vector<std::string> managers;
  std::map<std::string, std::string> statuses;  // environment of the fakes
  std::vector<std::string> wantCalls;
  std::string wantPrinted;
  std::string wantError;  // empty: success
};

class WindowsPlanTest : public FakeManagers, public ::testing::WithParamInterface<WindowsCase> {};

TEST_P(WindowsPlanTest, TriesStepsInOrderAndFallsThrough) {
  const WindowsCase& c = GetParam();
  for (const auto& m : c.managers) install(m);
  // Statuses are exported before EnsureCLI runs; each case that sets one expects the plan to move
  // past that manager to the next step.
  for (const auto& [k, v] : c.statuses) ::setenv(k.c_str(), v.c_str(), 1);

  RecordingHost host;
  Status st = EnsureCLI(c.tool, WindowsInstallPlatform{}, host);

  EXPECT_THAT(calls(), ElementsAreArray(c.wantCalls));
  EXPECT_EQ(host.printed, c.wantPrinted);
  if (c.wantError.empty()) {
    ASSERT_TRUE(st.has_value()) << st.error().what();
    // A successful status is not enough on its own: the fake that ran must also have left the
    // tool's command where the real host finds it on the temporary PATH.
    EXPECT_TRUE(RealInstallHost().Found(CLIToolCommand(c.tool))) << "the fake did not install the tool";
  } else {
    ASSERT_FALSE(st.has_value());
    // Only the prefix is compared, so the rest of the message is not checked.
    EXPECT_THAT(st.error().what(), ::testing::StartsWith(c.wantError));
  }
}

// Each case name becomes the test's name through the final lambda. The cases show the order a plan
// keeps: winget first where the tool has a winget step, then chocolatey or scoop, with a failing
// step falling through to the next. One tool never uses winget, and for it a failed bucket add
// does not stop scoop install. Tools whose only step is winget fail with their manual text when
// winget is absent, even if other managers are present.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPlanTest,
    ::testing::Values(
        WindowsCase{"AWSViaWinget",
                    CLITool::AWS,
                    {"winget", "choco", "scoop"},
                    {},
                    {"winget install --id Amazon.AWSCLI" + kWingetTail},
                    "[*] Installing via winget...\n",
                    ""},
        WindowsCase{
            "AzureWithoutWinget", CLITool::Azure, {"choco", "scoop"}, {}, {}, "", "please install Azure CLI: https://"},
        WindowsCase{
            "AWSWithoutWinget", CLITool::AWS, {"choco", "scoop"}, {}, {}, "", "please install AWS CLI: https://"},
        WindowsCase{"GcloudStraightToChocolatey",
                    CLITool::Gcloud,
                    {"choco"},
                    {},
                    {"choco install gcloudsdk -y"},
                    "[*] Installing via chocolatey...\n",
                    ""},
        WindowsCase{"GcloudWingetFailsThenChocolatey",
                    CLITool::Gcloud,
                    {"winget", "choco"},
                    {{"TARNWIG_FAKE_WINGET_STATUS", "1"}},
                    {"winget install --id Google.CloudSDK" + kWingetTail, "choco install gcloudsdk -y"},
                    "[*] Installing via winget...\n[*] Installing via chocolatey...\n",
                    ""},
        WindowsCase{"HcloudStraightToScoop",
                    CLITool::Hcloud,
                    {"scoop"},
                    {},
                    {"scoop install hcloud"},
                    "[*] Installing via scoop...\n",
                    ""},
        WindowsCase{"HcloudEverythingFails",
                    CLITool::Hcloud,
                    {"winget", "scoop"},
                    {{"TARNWIG_FAKE_WINGET_STATUS", "3"}, {"TARNWIG_FAKE_SCOOP_STATUS", "2"}},
                    {"winget install --id HetznerCloud.CLI" + kWingetTail, "scoop install hcloud"},
                    "[*] Installing via winget...\n[*] Installing via scoop...\n",
                    "please install hcloud manually: winget install HetznerCloud.CLI"},
        WindowsCase{"VultrNeverWingetAndBucketFailureIgnored",
                    CLITool::Vultr,
                    {"winget", "scoop", "choco"},
                    {{"TARNWIG_FAKE_SCOOP_BUCKET_STATUS", "1"}},
                    {"scoop bucket add vultr https://github.com/vultr/scoop-vultr.git", "scoop install vultr-cli"},
                    "[*] Installing via scoop...\n",
                    ""},
        WindowsCase{"VultrScoopFailsThenChocolatey",
                    CLITool::Vultr,
                    {"scoop", "choco"},
                    {{"TARNWIG_FAKE_SCOOP_STATUS", "1"}},
                    {"scoop bucket add vultr https://github.com/vultr/scoop-vultr.git", "scoop install vultr-cli",
                     "choco install vultr-cli -y"},
                    "[*] Installing via scoop...\n[*] Installing via chocolatey...\n",
                    ""},
        WindowsCase{"VultrNothingAvailable",
                    CLITool::Vultr,
                    {"winget"},
                    {},
                    {},
                    "",
                    "please install vultr-cli manually from https://"}),
    [](const auto& info) { return std::string(info.param.name); });

// With every tool already an executable on PATH, no manager may be called and nothing may be
// printed, for each of the five CLITool values.
TEST_F(FakeManagers, ToolAlreadyPresentRunsAndPrintsNothing) {
  install("winget");
  install("choco");
  install("scoop");
  for (const char* tool : {"aws", "az", "gcloud", "hcloud", "vultr-cli"}) {
    std::ofstream(bin_ / tool) << "#!/bin/sh\nexit 0\n";
    // owner_all sets the execute bits, so each script is a runnable command.
    fs::permissions(bin_ / tool, fs::perms::owner_all);
  }
  RecordingHost host;
  for (CLITool t : {CLITool::AWS, CLITool::Azure, CLITool::Gcloud, CLITool::Hcloud, CLITool::Vultr})
    EXPECT_TRUE(EnsureCLI(t, WindowsInstallPlatform{}, host).has_value());
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_EQ(host.printed, "");
}

// A directory named after the tool sits on PATH, yet scoop is still asked to install it, so a
// directory is not taken as the command.
TEST_F(FakeManagers, FolderNamedLikeTheToolDoesNotCount) {
  install("scoop");
  fs::create_directory(bin_ / "hcloud");
  RecordingHost host;
  EXPECT_TRUE(EnsureCLI(CLITool::Hcloud, WindowsInstallPlatform{}, host).has_value());
  EXPECT_THAT(calls(), ElementsAreArray({"scoop install hcloud"}));
}

// A host that never starts anything: the Debian plan must not reach the real apt-get.
class ScriptedHost : public InstallHost {
 public:
  // The commands Found reports as present; the Debian cases put only apt-get here.
  std::set<std::string> found;
  // Returned by every RunShown call as the command's exit status.
  int status = 0;
  std::vector<std::string> runs;
  bool Found(const std::string& c) override { return found.contains(c); }
  // Records the command and returns status without starting anything. RunQuiet records the same
  // way, so runs holds both kinds of call in order.
  Result<int> RunShown(const std::vector<std::string>& argv) override {
    runs.push_back(join(argv));
    return status;
  }
  void RunQuiet(const std::vector<std::string>& argv) override { runs.push_back(join(argv)); }
  void Print(std::string_view) override {}
  // Joins with single spaces; for example, {"apt-get", "install", "-y", "awscli"} becomes "apt-get
  // install -y awscli".
  static std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& a : v) s += (s.empty() ? "" : " ") + a;
    return s;
  }
};

struct DebianCase {
  CLITool tool;
  bool root;
  int aptStatus;
  std::vector<std::string> wantRuns;
  std::string wantError;  // empty: success
};

// As root the plan runs apt-get, and a nonzero status such as 100 turns into the manual text. As a
// user nothing runs and the same text is the error. Two tools have no apt step and fail at once,
// even as root.
TEST(DebianPlanTest, AptAsRootOtherwiseTheManualText) {
  const DebianCase cases[] = {
      {CLITool::AWS, true, 0, {"apt-get install -y awscli"}, ""},
      {CLITool::Azure, true, 0, {"apt-get install -y azure-cli"}, ""},
      {CLITool::Hcloud, true, 0, {"apt-get install -y hcloud-cli"}, ""},
      {CLITool::Hcloud,
       true,
       100,
       {"apt-get install -y hcloud-cli"},
       "please install hcloud manually: sudo apt-get install hcloud-cli"},
      {CLITool::Hcloud, false, 0, {}, "please install hcloud manually: sudo apt-get install hcloud-cli"},
      {CLITool::AWS, false, 0, {}, "please install AWS CLI: sudo apt-get install awscli"},
      {CLITool::Azure, false, 0, {}, "please install Azure CLI: sudo apt-get install azure-cli"},
      {CLITool::Gcloud, true, 0, {}, "please install Google Cloud SDK manually from https://"},
      {CLITool::Vultr, true, 0, {}, "please install vultr-cli manually from https://"},
  };
  for (const auto& c : cases) {
    // Names the command and the root flag in any failure message, since all the cases share one
    // test.
    SCOPED_TRACE(std::string(CLIToolCommand(c.tool)) + (c.root ? " as root" : " as user"));
    ScriptedHost host;
    host.found = {"apt-get"};
    host.status = c.aptStatus;
    Status st = EnsureCLI(c.tool, DebianInstallPlatform(c.root), host);
    EXPECT_THAT(host.runs, ElementsAreArray(c.wantRuns));
    if (c.wantError.empty()) {
      EXPECT_TRUE(st.has_value());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_THAT(st.error().what(), ::testing::StartsWith(c.wantError));
    }
  }
}

}  // namespace
}  // namespace tarnwig::cloud
