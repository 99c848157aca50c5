/*
 * Tests the activity log through its public calls, with the clock pinned by
 * internal::SetClockForTest and HOME and APPDATA pointed at a fresh folder, so each case reads a
 * day file of its own. Entries reach the file only through the background writer, so every check
 * calls Flush before reading, and useFolder and TearDown flush as well so nothing lands late in
 * another case's folder. The later tests look at how entries land under concurrent writers, short
 * writes and FIFOs. RotateTest runs each rotation case twice, once with gzip on PATH and once with
 * an empty PATH.
 */
#include "internal/activitylog/activitylog.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/printf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/activitylog/internal.hpp"
#include "internal/platform/fifo_testing.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/testing.hpp"

namespace tarnwig::activitylog {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// 2025-03-04 12:34:56 UTC; the tests run with TZ=UTC.
constexpr std::time_t kNoon = 1741091696;

std::chrono::system_clock::time_point at(std::time_t t) { return std::chrono::system_clock::from_time_t(t); }

// getline drops each '\n' but keeps '\r', and a final line end adds no empty element; a missing
// file gives an empty vector, which is what the cases that queue nothing expect.
std::vector<std::string> readLines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The "<cannot open>" result matches no expected content, so a missing archive fails the
// comparison instead of crashing; gzread returns 0 at the end and a negative count on error, and
// both stop the loop.
std::string gunzip(const fs::path& p) {
  gzFile gz = ::gzopen(p.c_str(), "rb");
  if (gz == nullptr) return "<cannot open>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = ::gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::gzclose(gz);
  return out;
}

// Only the permission bits; 0 when stat fails, so a missing path fails every mode check.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class ActivityLogTest : public ::testing::Test {
 protected:
  // TZ must be set before FormatLocal calls localtime_r, or the day file name and the stamp would
  // follow the host's zone; the pid in root_ keeps test processes that run at once out of each
  // other's folders.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    root_ = fs::temp_directory_path() / ("tarnwig-activitylog-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    useFolder("home");
    internal::SetClockForTest([] { return at(kNoon); });
  }
  // Flush comes before the folder is removed: a late write would make the folders again under the
  // removed root; a null clock sends Now back to the system clock.
  void TearDown() override {
    Flush();
    internal::SetClockForTest(nullptr);
    fs::remove_all(root_);
  }
  // Points APPDATA (and HOME) at a fresh folder under the test root.
  void useFolder(const std::string& name) {
    // Entries queued earlier are written before the environment changes; each entry already holds
    // the folder it found when it was queued.
    Flush();
    fs::path base = root_ / name;
    fs::create_directories(base);
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("APPDATA", base.c_str(), 1);
    // The tests assume ConfigDir resolves to this folder under base, and every path check below
    // rests on that.
    logs_ = base / "murvane" / "tarnwig" / "logs";
  }
  fs::path todayLog() const { return logs_ / "2025-03-04.log"; }

  fs::path root_;
  fs::path logs_;
};

TEST_F(ActivityLogTest, LogfLineShapes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  // "a\n\n" loses both line feeds and becomes one stamped line; "" and "\n" split to no lines, so
  // enqueue returns at once, no file is made and readLines gives an empty vector.
  const Case cases[] = {
      {"trailing line feeds dropped", "a\n\n", {"[12:34:56] a"}},
      {"empty text", "", {}},
      {"lone line feed", "\n", {}},
      {"two lines share the stamp", "a\nb", {"[12:34:56] a", "[12:34:56] b"}},
      {"inner empty line kept", "a\n\nb", {"[12:34:56] a", "[12:34:56] ", "[12:34:56] b"}},
      {"carriage return stays", "a\rb", {"[12:34:56] a\rb"}},
      {"control characters escaped",
       "DeleteBox name=\x1b]0;PWNED\x07\x1b[2J\x7f\x01\tend",
       {"[12:34:56] DeleteBox name=\\x1b]0;PWNED\\x07\\x1b[2J\\x7f\\x01\tend"}},
      {"C1 controls escaped, other text kept",
       "a\xc2\x9b"
       "31m \xc2\xa0\xc3\xa9 \\x1b",
       {"[12:34:56] a\\xc2\\x9b"
        "31m \xc2\xa0\xc3\xa9 \\x1b"}},
      {"bidi controls, raw C1 bytes and invalid UTF-8 escaped, other text kept",
       "a\u202eb\u2066c\u2069\x9b"
       "31m\xff\xc3("
       "\xed\xa0\x80 \u200b\u2067\xe2\x80",
       {"[12:34:56] a\\xe2\\x80\\xaeb\\xe2\\x81\\xa6c\\xe2\\x81\\xa9\\x9b31m\\xff\\xc3(\\xed\\xa0\\x80 \u200b"
        "\\xe2\\x81\\xa7\\xe2\\x80"}},
  };
  // Each case gets its own folder, so the file holds only that case's lines.
  int i = 0;
  for (const auto& c : cases) {
    useFolder("case" + std::to_string(i++));
    Logf("%s", c.text);
    Flush();
    EXPECT_THAT(readLines(todayLog()), ElementsAreArray(c.want)) << c.name;
  }
}

TEST_F(ActivityLogTest, OutsideTextIsNotAFormat) {
  // Passed through "%s", the percent signs in the text are copied as they are and never read as
  // verbs.
  Logf("%s", std::string("100% %d %s"));
  Flush();
  EXPECT_THAT(readLines(todayLog()), ElementsAre("[12:34:56] 100% %d %s"));
}

// A format that does not fit its arguments is a build error now, not a run-time surprise.
template <auto Make>
concept Builds = requires {
  typename std::integral_constant<bool, (Make(), true)>;
};
// Make is consteval, so a format that FormatString rejects makes the constant expression fail and
// Builds false; these asserts hold only while such a mismatch is a build error.
static_assert(!Builds<[]() consteval { return FormatString<std::string>("%d"); }>);
static_assert(!Builds<[]() consteval { return FormatString<int>("%s %s"); }>);

TEST(SprintfTest, PlainValueVerb) {
  EXPECT_EQ(Sprintf("TUI error: %v", std::string("exit status 2")), "TUI error: exit status 2");
  // "%-4v" pads "ab" on the right to width 4, giving "ab  |", and "%%v" is a literal percent sign
  // followed by v.
  EXPECT_EQ(Sprintf("%v boxes, %-4v|, 100%%v %v %v", 3, "ab", 0.25, true), "3 boxes, ab  |, 100%v 0.25 true");
}

TEST_F(ActivityLogTest, FileAndFolderModes) {
  Logf("hello");
  Flush();
  EXPECT_EQ(modeOf(todayLog()), 0600u);
  EXPECT_EQ(modeOf(logs_), 0700u);
  EXPECT_EQ(GetLogPath(), todayLog().string());
  // Twelve hours past the pinned time falls on the next day in UTC, so the path names the next
  // day's file.
  EXPECT_EQ(LogPathAt(at(kNoon + 12 * 3600)), (logs_ / "2025-03-05.log").string());
  EXPECT_EQ(GetLogDir(), logs_.string());
}

// The folder is made again for an entry after it went away (a user cleaning up).
TEST_F(ActivityLogTest, AnEntryAfterTheFolderWentMakesItAgain) {
  Logf("first");
  Flush();
  // With the whole config folder gone, the first open in writeEntries reports the file missing;
  // logPathFor then makes the folders again and the open is retried, so only "second" is in the
  // new file.
  fs::remove_all(logs_.parent_path());
  Logf("second");
  Flush();
  EXPECT_EQ(modeOf(logs_), 0700u);
  EXPECT_EQ(modeOf(todayLog()), 0600u);
  std::ifstream in(todayLog());
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "[12:34:56] second\n");
}

TEST_F(ActivityLogTest, CheckWritableNamesTheFile) {
  EXPECT_TRUE(CheckWritable().has_value());
  EXPECT_TRUE(fs::exists(todayLog()));
  useFolder("blocked");
  fs::create_directories(logs_.parent_path());
  // A regular file in place of the logs folder makes the open fail with "Not a directory", and the
  // error text carries the full path.
  std::ofstream(logs_) << "a file where the folder should be";
  auto st = CheckWritable();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().what(), "open " + todayLog().string() + ": Not a directory");
}

// A file whose last entry was cut (a full disk, a killed run) gets a line end before the
// next entry; a whole or empty file gets nothing extra.
TEST_F(ActivityLogTest, EntryAfterACutOneStartsOnItsOwnLine) {
  struct Case {
    const char* name;
    std::string before;
    std::string want;
  };
  // "[" ends without a line end, so endsMidLine is true and a "\n" goes before the entry; an empty
  // file has size 0 and gets nothing.
  const Case cases[] = {
      {"cut entry", "[11:00:00] whole\n[11:00:01] cu", "[11:00:00] whole\n[11:00:01] cu\n[12:34:56] next\n"},
      {"one cut byte", "[", "[\n[12:34:56] next\n"},
      {"whole entry", "[11:00:00] whole\n", "[11:00:00] whole\n[12:34:56] next\n"},
      {"empty file", "", "[12:34:56] next\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useFolder("cut" + std::to_string(i++));
    fs::create_directories(logs_);
    std::ofstream(todayLog(), std::ios::binary) << c.before;
    Logf("next");
    Flush();
    EXPECT_EQ(platform::ReadFileText(todayLog()), c.want);
  }
}

// Within one run: an entry the disk took only a part of (the file-size limit cuts the
// write short) is followed by the next entry on a line of its own.
TEST_F(ActivityLogTest, EntryAfterAShortWriteStartsOnItsOwnLine) {
  Logf("first");
  Flush();
  const auto size = fs::file_size(todayLog());

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that going past the limit gives a short write rather than ending the
  // process; writeFully then stops at the first write that returns zero or an error.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // The limit lets exactly five more bytes in, so the second entry leaves "[12:3" with no line
  // end.
  tiny.rlim_cur = size + 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  Logf("second, cut after five bytes");
  Flush();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  // The limit is back to its old value, and endsMidLine finds '3' as the last byte, so "third"
  // gets a line end in front of it.
  Logf("third");
  Flush();
  EXPECT_EQ(platform::ReadFileText(todayLog()), "[12:34:56] first\n[12:3\n[12:34:56] third\n");
}

// A FIFO where today's log should be never holds the start: the check at start names it,
// entries are dropped without waiting for a reader, and the FIFO stays as it was.
TEST_F(ActivityLogTest, FifoAsTodaysLogIsNeverWaitedOn) {
  platform::MakeFifo(todayLog());
  auto st = platform::ReturnsWithoutWaitingOn(todayLog(), [] { return CheckWritable(); });
  ASSERT_FALSE(st.has_value());
  // OpenRegularFile refuses anything that is not a regular file with kNotRegularFile, so neither
  // the check nor the writer waits for a reader to open the other end.
  EXPECT_TRUE(st.error().Is(platform::kNotRegularFile)) << st.error().what();
  EXPECT_NE(st.error().what().find(todayLog().string()), std::string::npos) << st.error().what();

  platform::ReturnsWithoutWaitingOn(todayLog(), [] {
    Logf("dropped");
    Flush();
  });
  // The FIFO is left in place; the dropped entry does not replace it with a regular file.
  EXPECT_TRUE(fs::is_fifo(todayLog()));
}

TEST_F(ActivityLogTest, StandardLoggerPhases) {
  testing::internal::CaptureStdout();
  MirrorStandardLoggerToConsole();
  StdLogf("Log rotation: %s", std::string("note"));
  // From here on the standard logger writes only to the journal, so the captured console output
  // holds the first line alone.
  RedirectStandardLogger();
  StdLogf("after redirect");
  std::string console = testing::internal::GetCapturedStdout();
  Flush();
  EXPECT_EQ(console, "2025/03/04 12:34:56 Log rotation: note\n");
  EXPECT_THAT(readLines(todayLog()),
              ElementsAre("2025/03/04 12:34:56 Log rotation: note", "2025/03/04 12:34:56 after redirect"));
}

TEST_F(ActivityLogTest, LogWriterWritesLinesWithoutStamp) {
  LogWriter w;
  // Write returns the whole byte count even when lines are dropped: "x\ny\n\n" queues two lines,
  // and "\n" queues nothing yet still returns 1.
  EXPECT_EQ(w.Write("x\ny\n\n"), 5u);
  EXPECT_EQ(w.Write("\n"), 1u);
  EXPECT_EQ(w.Write("z\x1b[31m"), 6u);
  Flush();
  EXPECT_THAT(readLines(todayLog()), ElementsAre("x", "y", "z\\x1b[31m"));
}

TEST_F(ActivityLogTest, ConcurrentEntriesStayWholeAndInOrderPerWriter) {
  constexpr int kThreads = 8;
  // 800 entries exceed the queue's capacity of 256, so some Logf calls wait on notFull until the
  // writer empties the queue.
  constexpr int kEntries = 100;  // 800 entries: writers wait on the full queue
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEntries; ++i) Logf("t%d e%d first\nt%d e%d second", t, i, t, i);
    });
  }
  for (auto& th : threads) th.join();
  Flush();
  auto lines = readLines(todayLog());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kEntries));
  std::vector<int> next(kThreads, 0);
  // Each Logf is one entry whose two lines go into one write, so lines pair up as i and i + 1;
  // each thread queues its entries in order under the queue's mutex, so its numbers must rise.
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    int t = -1, e = -1;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "[12:34:56] t%d e%d first", &t, &e), 2) << lines[i];
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(e, next[t]++) << "entries of one writer out of order";
    EXPECT_EQ(lines[i + 1], fmt::sprintf("[12:34:56] t%d e%d second", t, e)) << "entry split";
  }
}

// The test calls DebugSwitchFromEnv directly because DebugEnabled keeps the first answer it gets.
TEST(DebugSwitchTest, OnlyExactOneCounts) {
  struct Case {
    const char* debugLog;  // nullptr: unset
    const char* debug;
    bool want;
  };
  // {"0", "1"} is true because either variable set to "1" is enough, and " 1" is false because the
  // comparison is exact.
  const Case cases[] = {
      {"1", nullptr, true},   {nullptr, "1", true}, {"0", "1", true},          {"yes", nullptr, false},
      {" 1", nullptr, false}, {"true", "0", false}, {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    c.debugLog ? ::setenv("TARNWIG_DEBUG_LOG", c.debugLog, 1) : ::unsetenv("TARNWIG_DEBUG_LOG");
    c.debug ? ::setenv("TARNWIG_DEBUG", c.debug, 1) : ::unsetenv("TARNWIG_DEBUG");
    EXPECT_EQ(internal::DebugSwitchFromEnv(), c.want)
        << (c.debugLog ? c.debugLog : "-") << " / " << (c.debug ? c.debug : "-");
  }
  ::unsetenv("TARNWIG_DEBUG_LOG");
  ::unsetenv("TARNWIG_DEBUG");
}

// Rotation, once with the external gzip and once with the in-process fallback.
class RotateTest : public ActivityLogTest, public ::testing::WithParamInterface<bool> {
 protected:
  // PATH becomes a folder that holds a gzip link only when the parameter is true, so the external
  // tool can be found in that run alone and the other run must compress in process.
  void SetUp() override {
    ActivityLogTest::SetUp();
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    if (GetParam()) {
      const char* gzip = fs::exists("/usr/bin/gzip") ? "/usr/bin/gzip" : "/bin/gzip";
      fs::create_symlink(gzip, bin / "gzip");
    }
    ::setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ActivityLogTest::TearDown();
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(logs_);
    std::ofstream(logs_ / name, std::ios::binary) << text;
  }
  std::string oldPath_;
};

TEST_P(RotateTest, CompressesEarlierDaysAndKeepsToday) {
  write("2025-03-04.log", "today\n");
  write("2025-03-04-tui-debug.log", "today ui\n");
  write("2025-03-03-tui-debug.log", "yesterday ui\n");
  write("2025-03-03.log", "yesterday\n");
  write("notes.txt", "other\n");
  RotateResult r = RotateLogs();
  EXPECT_EQ(r.gzipFound, GetParam());
  // The note is empty exactly when gzip was found, so the in-process run must report its fallback
  // in the note.
  EXPECT_EQ(r.note.empty(), GetParam()) << r.note;
  EXPECT_TRUE(fs::exists(logs_ / "2025-03-04.log"));
  EXPECT_TRUE(fs::exists(logs_ / "2025-03-04-tui-debug.log"));
  EXPECT_TRUE(fs::exists(logs_ / "notes.txt"));
  for (const char* name : {"2025-03-03-tui-debug.log", "2025-03-03.log"}) {
    EXPECT_FALSE(fs::exists(logs_ / name)) << name;
    fs::path gz = logs_ / (std::string(name) + ".gz");
    ASSERT_TRUE(fs::exists(gz)) << name;
  }
  EXPECT_EQ(gunzip(logs_ / "2025-03-03.log.gz"), "yesterday\n");
  // Only the in-process path writes its archive with mode 0600, so the external tool's output mode
  // is not checked.
  if (!GetParam()) {
    EXPECT_EQ(modeOf(logs_ / "2025-03-03.log.gz"), 0600u);
  }
}

TEST_P(RotateTest, KeepsTheNewestThirty) {
  std::vector<std::string> old;
  for (int day = 1; day <= 31; ++day) {
    std::string name = fmt::sprintf("2025-01-%02d.log.gz", day);
    write(name, "x");
    old.push_back(name);
  }
  write("2025-03-04.log", "today\n");
  // Thirty-one archives plus today's log make thirty-two files; rotation keeps thirty, today's log
  // among them, so the two oldest archives go.
  RotateLogs();
  EXPECT_FALSE(fs::exists(logs_ / "2025-01-01.log.gz"));
  EXPECT_FALSE(fs::exists(logs_ / "2025-01-02.log.gz"));
  EXPECT_TRUE(fs::exists(logs_ / "2025-01-03.log.gz"));
  EXPECT_TRUE(fs::exists(logs_ / "2025-03-04.log"));
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(logs_)) ++count;
  EXPECT_EQ(count, 30u);
}

TEST_P(RotateTest, MissingLogsFolderDoesNothing) {
  // With no logs folder, rotation makes none and leaves no note, though gzipFound still reports
  // whether the tool was found.
  RotateResult r = RotateLogs();
  EXPECT_EQ(r.gzipFound, GetParam());
  EXPECT_EQ(r.note, "");
  EXPECT_FALSE(fs::exists(logs_));
}

INSTANTIATE_TEST_SUITE_P(Gzip, RotateTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ExternalTool" : "InProcess"; });

TEST_F(ActivityLogTest, CompressMissingFileFailsAndCreatesNothing) {
  fs::create_directories(logs_);
  // A missing source fails the compression, and no half-made archive is left behind.
  auto st = CompressFileInProcess((logs_ / "absent.log").string());
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(fs::exists(logs_ / "absent.log.gz"));
}

// Rotation runs at start: a FIFO as the old log or as its compressed name fails the
// compression at once and leaves the other file as it was.
TEST_F(ActivityLogTest, CompressRefusesAFifoWithoutWaiting) {
  for (bool fifoIsSource : {true, false}) {
    SCOPED_TRACE(fifoIsSource ? "FIFO as the log" : "FIFO as the compressed file");
    fs::remove_all(logs_);
    const fs::path log = logs_ / "2025-03-03.log";
    const fs::path gz = logs_ / "2025-03-03.log.gz";
    // The FIFO stands either in place of the source or in place of the archive, and either way the
    // compression must fail at once without waiting for a reader.
    platform::MakeFifo(fifoIsSource ? log : gz);
    if (!fifoIsSource) std::ofstream(log, std::ios::binary) << "yesterday\n";
    auto st =
        platform::ReturnsWithoutWaitingOn(fifoIsSource ? log : gz, [&] { return CompressFileInProcess(log.string()); });
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(platform::kNotRegularFile)) << st.error().what();
    if (fifoIsSource) {
      EXPECT_FALSE(fs::exists(gz));
    } else {
      EXPECT_EQ(platform::ReadFileText(log), "yesterday\n");
    }
  }
}

}  // namespace
}  // namespace tarnwig::activitylog
