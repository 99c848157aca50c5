// Every file of log lines the program writes, fed the same hostile line of tool output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/azure/azure.hpp"
#include "internal/platform/outside_text.hpp"
#include "internal/ui/common/debuglog.hpp"

namespace tarnwig::ui {
namespace {

namespace fs = std::filesystem;

// Bidirectional overrides and isolates, a C1 CSI as UTF-8 and as a raw byte, invalid UTF-8
// (a stray continuation byte, a cut character, a surrogate), ESC and BEL.
const std::string kHostile =
    "name=\u202egnp.exe\u202c \u2066x\u2069 \xc2\x9b"
    "2J \x9b"
    "31m \xff\x80\xe2\x80 \xed\xa0\x80 \x1b]0;t\x07 marker";

// Read in binary so the bytes compared are exactly those the sink wrote.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What of text a terminal would take as a control or could not show as text; empty when none.
std::string rawControls(std::string_view text) {
  // Collects the byte offset of each failed decode, each C0 control other than newline, tab and
  // carriage return, each code point from DEL through the C1 range, and each bidirectional
  // control.
  std::string found;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = platform::DecodeUTF8(text, i, cp);
    const bool bad = len == 0 || (cp < 0x20 && cp != '\n' && cp != '\t' && cp != '\r') || (cp >= 0x7f && cp <= 0x9f) ||
                     platform::IsBidiControl(cp);
    if (bad) found += " at " + std::to_string(i);
    // An undecodable byte is stepped over singly so decoding can resync on the next byte.
    i += len == 0 ? 1 : len;
  }
  return found;
}

// Returns the first entry whose file name ends in suffix, or an empty path when there is none or
// the folder cannot be read (the error goes to ec rather than throwing).
fs::path onlyFileEndingWith(const fs::path& dir, std::string_view suffix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().ends_with(suffix)) return e.path();
  }
  return {};
}

// HOME and APPDATA point at a folder for this process, so every log lands under it. Each sink
// writes the hostile text twice, split by a newline. The checks require the harmless marker to
// survive, the override and the raw C1 byte to appear in escaped form, and no raw control to
// remain anywhere in the file.
TEST(LogSinks, NoSinkWritesOutsideControlsRaw) {
  const fs::path base = fs::temp_directory_path() / ("tarnwig-log-sinks-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("APPDATA", base.c_str(), 1);
  const fs::path logs = activitylog::GetLogDir();
  const fs::path debugLog = base / "tui-debug.log";
  ASSERT_TRUE(activitylog::CurrentLogPath());  // makes the folder

  struct Sink {
    const char* name;
    std::function<void(const std::string&)> write;
    std::function<fs::path()> file;
  };
  const Sink sinks[] = {
      {"activity log",
       [](const std::string& line) {
         activitylog::Logf("[HETZNER] Error: exit status 1, Output: %s", line);
         activitylog::Flush();
       },
       [] { return fs::path(activitylog::GetLogPath()); }},
      {"standard logger",
       [](const std::string& line) {
         activitylog::RedirectStandardLogger();
         activitylog::StdLogf("%s", line);
         activitylog::Flush();
       },
       [] { return fs::path(activitylog::GetLogPath()); }},
      {"Azure log", [](const std::string& line) { cloud::azLog("STDERR: " + line); },
       [&] { return onlyFileEndingWith(logs, "-azure.log"); }},
      {"UI debug log",
       [&](const std::string& line) {
         // ASSERT_TRUE inside the lambda only returns from the lambda; a failure there still fails
         // the test, which then goes on to read the file.
         ASSERT_TRUE(openTUILogAt(debugLog.string()));
         LogTUIText("Delete failed: " + line);
         CloseTUILog();
       },
       [&] { return debugLog; }},
  };
  for (const auto& sink : sinks) {
    std::error_code ec;
    // The old file is removed first because the activity log and the standard logger share one
    // file, so each sink is judged only by what it wrote.
    fs::remove(sink.file(), ec);
    sink.write(kHostile + "\nsecond " + kHostile);
    const fs::path file = sink.file();
    ASSERT_FALSE(file.empty()) << sink.name;
    const std::string text = readAll(file);
    EXPECT_NE(text.find("marker"), std::string::npos) << sink.name << ": " << text;
    EXPECT_NE(text.find("\\xe2\\x80\\xae"), std::string::npos) << sink.name << ": " << text;
    EXPECT_NE(text.find("\\x9b31m"), std::string::npos) << sink.name << ": " << text;
    EXPECT_EQ(rawControls(text), "") << sink.name << ": " << text;
  }
  // Removes the temporary folder with every log written in it.
  fs::remove_all(base);
}

}  // namespace
}  // namespace tarnwig::ui
