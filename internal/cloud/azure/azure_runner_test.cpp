// The real runner against a stand-in `az` script first on PATH, and the Azure log it writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;

class AzureRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tarnwig-azrun-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir holds the real path once the call succeeds.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "config");
    // The fallbacks keep setenv and the TearDown restore from being handed a null pointer when a
    // variable is unset.
    oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    oldAppData_ = ::getenv("APPDATA") ? ::getenv("APPDATA") : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    ::setenv("APPDATA", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    // An empty saved value is treated as unset, so a variable that was unset before the test is
    // removed again, not set to "".
    if (oldAppData_.empty()) {
      ::unsetenv("APPDATA");
    } else {
      ::setenv("APPDATA", oldAppData_.c_str(), 1);
    }
    std::error_code ec;
    // The error_code overload does not throw, so a partly removed tree cannot fail the teardown.
    fs::remove_all(root_, ec);
  }
  // The stand-in az: a shell body.
  void FakeAz(const std::string& body) {
    const auto path = root_ / "bin" / "az";
    // The temporary stream is flushed and closed at the end of this statement, before chmod makes
    // the script executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string Log() {
    // This is where azLog's dated files land, given the APPDATA that SetUp chose.
    fs::path dir = root_ / "config" / "murvane" / "tarnwig" / "logs";
    std::string all;
    std::error_code ec;
    // With the error_code form, a log directory that was never created yields an empty result
    // instead of throwing.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      // Every day's Azure file is joined, so a test that runs across midnight still sees all of
      // its entries.
      if (!e.path().filename().string().ends_with("-azure.log")) continue;
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  fs::path root_;
  std::string oldPath_, oldAppData_;
};

TEST_F(AzureRunnerTest, StdoutOnlyAndTheReasonOfEachErrorShape) {
  struct Case {
    const char* name;
    std::string body;
    std::string output;
    std::optional<std::string> error;
  } cases[] = {
      {"success keeps stdout apart", "echo 'WARNING: w' >&2; echo '[1]'", "[1]\n", std::nullopt},
      {"code and message",
       "printf 'ERROR: (QuotaExceeded) Operation failed.\\nCode: QuotaExceeded\\nMessage: exceeding approved "
       "standardDSv3Family Cores quota\\n' >&2; exit 1",
       "", "exit status 1: QuotaExceeded: exceeding approved standardDSv3Family Cores quota"},
      {"traceback",
       "printf 'ERROR: The command failed with an unexpected error. Here is the traceback:\\nERROR: No module named "
       "x\\nTraceback (most recent call last):\\n' >&2; exit 1",
       "", "exit status 1: ERROR: No module named x"},
      {"lone ERROR:", "echo 'ERROR:' >&2; exit 2", "", "exit status 2: ERROR:"},
      {"not found", "echo 'ERROR: (ResourceNotFound) gone' >&2; echo partial; exit 3", "partial\n",
       "exit status 3: ERROR: (ResourceNotFound) gone"},
      {"warnings only", "echo 'WARNING: w' >&2; exit 1", "", "exit status 1"},
      {"silent", "exit 1", "", "exit status 1"},
  };
  for (const auto& c : cases) {
    FakeAz(c.body);
    // Uses the default-constructed runner's own timeout; each case rewrites the script first.
    CommandOutput r = RealCommandRunner().Run({"vm", "list"});
    EXPECT_EQ(r.output, c.output) << c.name;
    // ASSERT stops this case before what() could be read from an absent error.
    ASSERT_EQ(r.error.has_value(), c.error.has_value()) << c.name;
    if (c.error) {
      EXPECT_EQ(r.error->what(), *c.error) << c.name;
    }
  }
}

TEST_F(AzureRunnerTest, LogEntries) {
  // printf pads an empty argument to 500 spaces and tr turns them into 500 'a's, exactly the
  // answer's cut length, so the entry shows them whole.
  FakeAz("printf '%500s' '' | tr ' ' a");
  (void)RealCommandRunner().Run({"vm", "list", "-d"});
  // The 501 'b's are one over the cut, so the entry keeps 500 and adds "... (truncated)". The
  // quoted warning holds a real line feed, so stderr spans two lines.
  FakeAz("printf '%501s' '' | tr ' ' b; echo 'WARNING: two\nlines' >&2");
  (void)RealCommandRunner().Run({"account", "show"});
  const std::string log = Log();
  EXPECT_NE(log.find("] [AZ] CMD: az vm list -d\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [AZ] OUT: " + std::string(500, 'a') + "\n"), std::string::npos);
  // An answer of exactly the limit gets no ellipsis.
  EXPECT_EQ(log.find(std::string(500, 'a') + "..."), std::string::npos);
  EXPECT_NE(log.find("] [AZ] OUT: " + std::string(500, 'b') + "... (truncated)\n"), std::string::npos);
  // Echo's own line feed ends stderr, and the entry adds one more, hence the two line feeds in a
  // row.
  EXPECT_NE(log.find("] [AZ] STDERR: WARNING: two\nlines\n\n"), std::string::npos);
  EXPECT_NE(log.find("] [AZ] OK\n"), std::string::npos);
  // Every entry starts with the time.
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);
  // Each entry starts with "[HH:MM:SS] [AZ] ": '[' at 0, ':' at 3 and "] [AZ] " from 9 to 15, 16
  // characters in all.
  ASSERT_GE(line.size(), 16u);
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line[3], ':');
  EXPECT_EQ(line.substr(9, 7), "] [AZ] ");
}

// What the provider prints reaches the log file with its terminal controls escaped; line
// ends still split an entry into lines, tabs and carriage returns stay.
TEST_F(AzureRunnerTest, ControlBytesFromTheToolAreEscaped) {
  // The ESC and BEL bytes on both streams must come out escaped, while the tab, the carriage
  // return and the line feeds are kept as they are.
  FakeAz("printf 'red \\033[31mX\\033[0m\\007\\ttab\\n' ; printf 'bad\\033]0;title\\007\\nnext\\r\\n' >&2; exit 1");
  (void)RealCommandRunner().Run({"vm", "list"});
  // The literal is split after \x01 because a hex escape goes on consuming hex digits: written as
  // one piece, "\x01b" would be read as a single escape.
  azLog(
      "a\x01"
      "b\x7f\nc\x1b\xc2\x9b");
  const std::string log = Log();
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
  // The printed line feed plus the entry's own line feed give "\n\n" after "tab".
  EXPECT_NE(log.find("] [AZ] OUT: red \\x1b[31mX\\x1b[0m\\x07\ttab\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [AZ] STDERR: bad\\x1b]0;title\\x07\nnext\r\n\n"), std::string::npos) << log;
  // DEL and the two-byte sequence 0xc2 0x9b are escaped one byte at a time, and the line feed
  // between them still splits the entry.
  EXPECT_NE(log.find("] [AZ] a\\x01b\\x7f\nc\\x1b\\xc2\\x9b\n"), std::string::npos) << log;
}

TEST_F(AzureRunnerTest, MissingToolAndHang) {
  // No script has been written yet, so the run has to fail, and both the command line and an ERR
  // entry must still reach the log.
  CommandOutput r = RealCommandRunner().Run({"account", "show"});
  ASSERT_FALSE(r.ok());
  std::string log = Log();
  EXPECT_NE(log.find("CMD: az account show"), std::string::npos);
  EXPECT_NE(log.find("] [AZ] ERR: "), std::string::npos);

  FakeAz("sleep 30");
  auto start = std::chrono::steady_clock::now();
  // A 300 ms limit against a 30 s sleep. The 10 s bound checks that the runner stops waiting
  // instead of letting the sleep finish.
  r = RealCommandRunner(std::chrono::milliseconds(300)).Run({"account", "show", "--query", "id", "-o", "tsv"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->what(), "timed out");
}

// A hung sign-in check counts as not signed in once its runner gives up, and says so.
TEST_F(AzureRunnerTest, HungSignInCheckCountsAsSignedOut) {
  FakeAz("sleep 30");
  // Only the probe runner has the 300 ms limit; IsAuthenticated uses that runner for its check.
  AzureProvider p(nullptr, std::make_shared<RealCommandRunner>(), nullptr, RealConsole(),
                  std::make_shared<RealCommandRunner>(std::chrono::milliseconds(300)));
  EXPECT_FALSE(p.IsAuthenticated());
  // The message prints ShortCallLimit(), not the 300 ms this probe runner actually used, so the
  // text says 20 s.
  EXPECT_NE(Log().find("] [AZ] Sign-in check: no answer within 20 s, counted as not signed in"), std::string::npos)
      << Log();
}

TEST_F(AzureRunnerTest, ConcurrentEntriesStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Four threads times 100 entries make 400 lines. Each line must be the 16-byte prefix plus
      // 200 copies of one thread's letter, which holds only if each entry reaches the file in a
      // single append.
      for (int i = 0; i < 100; ++i) azLog(std::string(200, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(Log());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    ASSERT_EQ(line.size(), 16u + 200u) << line;
    // A line that mixed two threads' entries would hold another letter after position 16.
    EXPECT_EQ(line.substr(16), std::string(200, line[16]));
  }
  EXPECT_EQ(n, 400);
}

}  // namespace
}  // namespace tarnwig::cloud

namespace tarnwig::cloud {
namespace {

// Every operation through the real runner against tests/fakes/az: the exact argument
// lists, state across calls, and the reason each of az's error shapes leaves in the error.
TEST_F(AzureRunnerTest, EveryOperationAgainstTheFakeTool) {
  const std::string fakes = std::string(TARNWIG_SOURCE_DIR) + "/tests/fakes";
  ::setenv("PATH", (fakes + ":" + oldPath_).c_str(), 1);
  const fs::path state = root_ / "state", log = root_ / "az.log";
  fs::create_directories(state);
  ::setenv("FAKE_AZ_STATE", state.c_str(), 1);
  ::setenv("FAKE_AZ_LOG", log.c_str(), 1);
  // With no probe runner given, the provider probes through the main runner, so the sign-in check
  // is the first line in the log.
  AzureProvider p(nullptr, std::make_shared<RealCommandRunner>(), std::make_shared<testkit::ScriptedHTTP>());
  p.SetSSHKey("ssh-ed25519 AAAAkey me@here");

  EXPECT_TRUE(p.IsAuthenticated());
  EXPECT_EQ(p.GetCurrentSubscription().value().Name, "Pay-As-You-Go");
  // Listing by subscription runs account set first, then the VM list and the group list.
  auto boxes = p.ListBoxes("00000000-1111-2222-3333-444444444444");
  ASSERT_TRUE(boxes.has_value()) << boxes.error().what();
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_TRUE((*boxes)[0].ResourceGroupMarked && (*boxes)[1].ResourceGroupMarked);
  EXPECT_EQ(p.GetRegions().value().size(), 3u);
  EXPECT_EQ(p.GetVMSizes("westeurope").value().front(), "Standard_B1s");
  EXPECT_EQ(p.GetImages("westeurope").value().front(), "Debian:debian-11:11:latest");
  // This image show appears twice in the expected log: once here, and once again during CreateBox.
  EXPECT_EQ(p.GetImageHyperVGeneration("Debian:debian-12:12:latest", "westeurope").value(), "V2");
  ASSERT_TRUE(p.CreateBox("new-1", "rg-new-1", "westeurope", "Standard_B2s", "Debian:debian-12:12:latest", "echo hi\n",
                          {80, 5901})
                  .has_value());
  ASSERT_TRUE(p.ResizeBox("new-1", "rg-new-1", "Standard_B4ms").has_value());
  ASSERT_TRUE(p.PowerOff("new-1", "rg-new-1").has_value());
  boxes = p.ListBoxes("00000000-1111-2222-3333-444444444444");
  // The created box joins the two listed before, so it comes third, with the new size and the
  // stopped state.
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ(boxes->back().VMSize, "Standard_B4ms");
  EXPECT_EQ(boxes->back().State, "stopped");
  ASSERT_TRUE(p.PowerOn("new-1", "rg-new-1").has_value());
  auto offers = p.ListOffers("westeurope");
  ASSERT_TRUE(offers.has_value());
  EXPECT_EQ(offers->size(), 4u);  // the nameless size makes none
  // The user's own group: refused after two questions.
  auto refused = p.CreateBox("prod", "rg-prod", "westeurope", "Standard_B2s", "Ubuntu2404", "", {});
  EXPECT_EQ(refused.error().what(),
            "resource group rg-prod already exists and was not created by tarnwig; choose another box name");
  // DeleteBox reads the group's tags again before it deletes the group without waiting.
  ASSERT_TRUE(p.DeleteBox("new-1", "rg-new-1").has_value());

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::vector<std::string> want = {
      "account show --query id -o tsv",
      "account show -o json",
      "account set --subscription 00000000-1111-2222-3333-444444444444",
      "vm list -d -o json",
      "group list -o json",
      "account list-locations -o json",
      "vm list-skus --location westeurope --resource-type virtualMachines --query [].name -o json",
      "vm image list --location westeurope --query [].urn -o json",
      "vm image show --urn Debian:debian-12:12:latest --location westeurope --query hyperVGeneration -o tsv",
      "vm image show --urn Debian:debian-12:12:latest --location westeurope -o json",
      "vm image show --urn Debian:debian-12:12:latest --location westeurope --query hyperVGeneration -o tsv",
      "group exists --name rg-new-1",
      "group create --name rg-new-1 --location westeurope --tags ManagedBy=TARNWIG -o json",
      "",  // vm create, below
      "vm open-port --resource-group rg-new-1 --name new-1 --port 80 --priority 1080",
      "vm open-port --resource-group rg-new-1 --name new-1 --port 5901 --priority 4096",
      "vm resize --resource-group rg-new-1 --name new-1 --size Standard_B4ms",
      "vm stop --resource-group rg-new-1 --name new-1",
      "vm list -d -o json",
      "vm start --resource-group rg-new-1 --name new-1",
      "vm list-sizes --location westeurope -o json",
      "group exists --name rg-prod",
      "group show --name rg-prod --query tags -o json",
      "group show --name rg-new-1 --query tags -o json",
      "group delete --name rg-new-1 --yes --no-wait",
  };
  // The count is checked before indexing, so a short log fails here and not out of range.
  ASSERT_EQ(lines.size(), want.size());
  // The first listing's VM list and group list run at once: either may start first.
  if (lines[3] == want[4] && lines[4] == want[3]) std::swap(lines[3], lines[4]);
  for (size_t i = 0; i < want.size(); ++i) {
    // The empty slot is vm create, checked only up to --custom-data because the value of the
    // custom data is not fixed here.
    if (want[i].empty()) {
      const std::string head =
          "vm create --resource-group rg-new-1 --name new-1 --image Debian:debian-12:12:latest --size Standard_B2s "
          "--location westeurope --admin-username azureuser --public-ip-address-allocation static --public-ip-sku "
          "Standard --output json --ssh-key-values ssh-ed25519 AAAAkey me@here --custom-data ";
      EXPECT_TRUE(lines[i].starts_with(head)) << lines[i];
      continue;
    }
    EXPECT_EQ(lines[i], want[i]) << i;
  }

  struct Case {
    const char* shape;
    std::string error;
  } cases[] = {
      {"code", "failed to resize VM: exit status 1: FakeFailure: vm resize failed (fake)."},
      {"traceback", "failed to resize VM: exit status 1: ERROR: No module named 'azure.mgmt.compute.v2022_11_01'"},
      {"bare", "failed to resize VM: exit status 1: ERROR:"},
      {"usage", "failed to resize VM: exit status 2: ERROR: unrecognized arguments: --bogus"},
      {"notfound", "failed to resize VM: exit status 3: ERROR: (ResourceNotFound) The Resource was not found (fake)."},
  };
  for (const auto& c : cases) {
    ::setenv("FAKE_AZ_ERR_VM_RESIZE", c.shape, 1);
    EXPECT_EQ(p.ResizeBox("web1", "rg-web1", "Standard_B1s").error().what(), c.error) << c.shape;
  }
  ::unsetenv("FAKE_AZ_ERR_VM_RESIZE");
  ::setenv("FAKE_AZ_STDOUT_WARNING", "1", 1);
  // With FAKE_AZ_STDOUT_WARNING set, the listing must still give the same two boxes.
  EXPECT_EQ(p.ListBoxes("00000000-1111-2222-3333-444444444444").value().size(), 2u);
  ::unsetenv("FAKE_AZ_STDOUT_WARNING");
  ::unsetenv("FAKE_AZ_STATE");
  ::unsetenv("FAKE_AZ_LOG");
}

TEST_F(AzureRunnerTest, SignInOnTheConsole) {
  testkit::ScriptedConsole console;
  AzureProvider p(nullptr, std::make_shared<RealCommandRunner>(), nullptr, console);
  ASSERT_TRUE(p.Authenticate().has_value());
  // Sign-in runs az login through the console's interactive call with the device-code flag, not
  // through the command runner.
  EXPECT_EQ(console.interactive, (std::vector<std::vector<std::string>>{{"az", "login", "--use-device-code"}}));
  EXPECT_EQ(console.printed,
            "\n[*] Launching Azure CLI login (device code flow)...\n[*] Follow the instructions below to "
            "authenticate.\n[+] Login successful!\n");
  console.interactiveStatus = 1;
  // A nonzero interactive status becomes the login error, carrying the exit status.
  EXPECT_EQ(p.Authenticate().error().what(), "azure login failed: exit status 1");
  EXPECT_EQ(Log(), "");  // the sign-in is not the runner's: nothing in the Azure log
}

}  // namespace
}  // namespace tarnwig::cloud
