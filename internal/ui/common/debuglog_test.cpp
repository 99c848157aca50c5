/*
 * Tests the debug log's line format, a full open, write and close cycle on a temporary file
 * including its permission bits, and the gating of LogTUI by the switch. The files are opened
 * through openTUILogAt, so the environment plays no part.
 */
#include "internal/ui/common/debuglog.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tarnwig::ui {
namespace {

TEST(DebugLog, LineFormat) {
  EXPECT_EQ(formatTUILine(14, 3, 7, 45, "Switched to page: main"), "[14:03:07.045] Switched to page: main");
  // ESC and BEL come out as the literal text \x1b and \x07, while the line feed stays a real line
  // break.
  EXPECT_EQ(formatTUILine(14, 3, 7, 45, "box \x1b]0;PWNED\x07\nnext"), "[14:03:07.045] box \\x1b]0;PWNED\\x07\nnext");
}

TEST(DebugLog, OpenFileGetsTimestampedLinesAndCloseStops) {
  // The process ID in the name keeps parallel runs apart, and removing the file first keeps
  // content from an earlier run from satisfying the checks.
  auto path = std::filesystem::temp_directory_path() / ("ui-debug-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path);
  ASSERT_TRUE(openTUILogAt(path.string()));
  LogTUIText("two\nlines");
  CloseTUILog();
  LogTUIText("dropped");
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // The "[" right after the session line shows that each line ends in exactly one line feed before
  // the next stamp.
  EXPECT_NE(text.find("] === TUI Session Started ===\n["), std::string::npos) << text;
  EXPECT_NE(text.find("] two\nlines\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The expected mode is 0644 minus the current umask, for example umask 022 leaves 0644. The
  // lambda reads the umask by setting it to 0 and then restoring it.
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  std::filesystem::remove(path);
}

TEST(DebugLog, LogTUIWritesPlainValuesOnlyWhenSwitchedOn) {
  auto path = std::filesystem::temp_directory_path() / ("ui-debug-v-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path);
  ASSERT_TRUE(openTUILogAt(path.string()));
  // The file is open but the switch is forced off, so LogTUI must write nothing.
  setTUIDebugForTest(false);
  LogTUI("RENT succeeded: %s", std::string("hidden"));
  setTUIDebugForTest(true);
  // The failed-rental trace: a %v of a message once ended the program.
  LogTUI("RENT failed: %v", std::string("quota exceeded"));
  // Mixes %d with a size_t and %v with a std::string, the kind of mix the format helper has to
  // accept.
  LogTUI("RentDialog: ListOffersForImage returned %d offers for image %s (err=%v)", std::size_t{0}, "img",
         std::string("none"));
  CloseTUILog();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_NE(text.find("] RENT failed: quota exceeded\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] RentDialog: ListOffersForImage returned 0 offers for image img (err=none)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  // Leaves the switch forced off rather than handing it back to the environment.
  setTUIDebugForTest(false);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace tarnwig::ui
