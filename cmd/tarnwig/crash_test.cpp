#include "cmd/tarnwig/crash.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/activitylog/activitylog.hpp"

namespace tarnwig::entry {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child runs SetUp again: it must find the parent's folder.
    if (const char* inherited = std::getenv("TARNWIG_CRASH_TEST_ROOT")) {
      root_ = inherited;
    } else {
      root_ = fs::temp_directory_path() / ("tarnwig-crash-" + std::to_string(::getpid()));
      fs::remove_all(root_);
      fs::create_directories(root_);
      ::setenv("TARNWIG_CRASH_TEST_ROOT", root_.c_str(), 1);
      owner_ = true;
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("APPDATA", root_.c_str(), 1);
  }
  void TearDown() override {
    if (!owner_) return;
    ::unsetenv("TARNWIG_CRASH_TEST_ROOT");
    fs::remove_all(root_);
  }

  // Everything the dead child left in its activity log.
  std::string journal() const {
    std::string all;
    fs::path logs = root_ / "murvane" / "tarnwig" / "logs";
    if (!fs::exists(logs)) return all;
    for (const auto& e : fs::directory_iterator(logs)) {
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }
  fs::path root_;
  bool owner_ = false;
};

[[noreturn]] void fault() { throw std::runtime_error("boom in main"); }

void throwUncaught() noexcept {
  ArmCrashHandler();
  activitylog::Logf("before the fault");
  // Out of a noexcept function nothing can catch it (gtest would catch it in the test body).
  fault();
}

TEST_F(CrashTest, UncaughtExceptionIsLoggedWithTraceAndExitsOne) {
  EXPECT_EXIT(throwUncaught(), ::testing::ExitedWithCode(1), "");
  std::string log = journal();
  EXPECT_THAT(log, HasSubstr("before the fault\n"));
  EXPECT_THAT(log, HasSubstr("] PANIC: boom in main\n"));
  EXPECT_THAT(log, HasSubstr("(main+")) << "the trace reaches main:\n" << log;
}

TEST_F(CrashTest, FatalSignalOnMainThreadIsLogged) {
  EXPECT_EXIT(
      {
        ArmCrashHandler();
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_THAT(journal(), HasSubstr("PANIC: signal SIGSEGV: Segmentation fault\n"));
}

TEST_F(CrashTest, FatalSignalOnAnotherThreadKeepsTheDefault) {
  EXPECT_EXIT(
      {
        ArmCrashHandler();
        std::thread([] { ::raise(SIGFPE); }).join();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  EXPECT_EQ(journal(), "");
}

TEST_F(CrashTest, FatalWritesThroughTheStandardLoggerAndExitsOne) {
  EXPECT_EXIT(
      {
        activitylog::MirrorStandardLoggerToConsole();
        Fatalf("Failed to initialize database: %v", std::string("file is not a database"));
      },
      ::testing::ExitedWithCode(1), "");
  std::string log = journal();
  EXPECT_THAT(log, HasSubstr(" Failed to initialize database: file is not a database\n"));
  EXPECT_EQ(log.find("] Failed"), std::string::npos) << "standard-logger lines carry no journal stamp";
}

}  // namespace
}  // namespace tarnwig::entry
