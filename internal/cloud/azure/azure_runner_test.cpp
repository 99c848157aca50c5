// The real runner against a stand-in `az` script first on PATH, and the Azure log it writes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/cloud/azure/azure.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;

class AzureRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tarnwig-azrun-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "config");
    oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
    oldAppData_ = ::getenv("APPDATA") ? ::getenv("APPDATA") : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    ::setenv("APPDATA", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    if (oldAppData_.empty()) {
      ::unsetenv("APPDATA");
    } else {
      ::setenv("APPDATA", oldAppData_.c_str(), 1);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The stand-in az: a shell body.
  void FakeAz(const std::string& body) {
    const auto path = root_ / "bin" / "az";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string Log() {
    fs::path dir = root_ / "config" / "murvane" / "tarnwig" / "logs";
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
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
       "", "exit status 1: QuotaExceeded"},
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
    CommandOutput r = RealCommandRunner().Run({"vm", "list"});
    EXPECT_EQ(r.output, c.output) << c.name;
    ASSERT_EQ(r.error.has_value(), c.error.has_value()) << c.name;
    if (c.error) {
      EXPECT_EQ(r.error->what(), *c.error) << c.name;
    }
  }
}

TEST_F(AzureRunnerTest, LogEntries) {
  FakeAz("printf '%500s' '' | tr ' ' a");
  (void)RealCommandRunner().Run({"vm", "list", "-d"});
  FakeAz("printf '%501s' '' | tr ' ' b; echo 'WARNING: two\nlines' >&2");
  (void)RealCommandRunner().Run({"account", "show"});
  const std::string log = Log();
  EXPECT_NE(log.find("] [AZ] CMD: az vm list -d\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [AZ] OUT: " + std::string(500, 'a') + "\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(500, 'a') + "..."), std::string::npos);
  EXPECT_NE(log.find("] [AZ] OUT: " + std::string(500, 'b') + "... (truncated)\n"), std::string::npos);
  EXPECT_NE(log.find("] [AZ] STDERR: WARNING: two\nlines\n\n"), std::string::npos);
  EXPECT_NE(log.find("] [AZ] OK\n"), std::string::npos);
  // Every entry starts with the time.
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);
  ASSERT_GE(line.size(), 16u);
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line[3], ':');
  EXPECT_EQ(line.substr(9, 7), "] [AZ] ");
}

TEST_F(AzureRunnerTest, MissingToolAndHang) {
  CommandOutput r = RealCommandRunner().Run({"account", "show"});
  ASSERT_FALSE(r.ok());
  std::string log = Log();
  EXPECT_NE(log.find("CMD: az account show"), std::string::npos);
  EXPECT_NE(log.find("] [AZ] ERR: "), std::string::npos);

  FakeAz("sleep 30");
  auto start = std::chrono::steady_clock::now();
  r = RealCommandRunner(std::chrono::milliseconds(300)).Run({"account", "show", "--query", "id", "-o", "tsv"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->what(), "timed out");
}

TEST_F(AzureRunnerTest, ConcurrentEntriesStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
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
    EXPECT_EQ(line.substr(16), std::string(200, line[16]));
  }
  EXPECT_EQ(n, 400);
}

}  // namespace
}  // namespace tarnwig::cloud
