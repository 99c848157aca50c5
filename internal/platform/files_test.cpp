/*
 * Tests the file helpers against real folders made by TempDir. ReplaceFile and CreateNewFile are
 * checked for exact modes under a strict umask, for links, and for writes cut short by a tiny
 * file-size limit. OpenRegularFile and ReadRegularFile are run against FIFOs, devices and folders
 * inside ReturnsWithoutWaitingOn, so a wait fails the test instead of hanging it. ResolveLinks is
 * tried on chains and loops, and RemoveStaleTempFiles on names and ages around its cut-off. Most
 * cases compare the whole folder listing afterwards, so a leftover temporary file shows up as an
 * extra entry.
 */
#include "internal/platform/files.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "internal/platform/fifo_testing.hpp"
#include "internal/platform/testing.hpp"

namespace tarnwig::platform {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the next line reads it.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Only the permission, setuid, setgid and sticky bits are kept, so the result compares directly
  // with values such as 0640u.
  return st.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted, so comparisons with the expected vectors do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// Sets a strict umask until the guard goes: the modes asked for must come out regardless.
struct StrictUmask {
  // With 0077 a plain create would lose the group bits; the 0640 the tests ask for only comes out
  // if the code sets the mode itself.
  mode_t old = ::umask(0077);
  ~StrictUmask() { ::umask(old); }
};

// Runs fn with writes beyond 16 bytes failing (EFBIG), as on a full disk.
template <typename Fn>
auto withTinyFileLimit(Fn fn) {
  struct rlimit saved {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ kills the process by default; while it is ignored, an oversize write fails with EFBIG
  // instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // The 64-byte payloads below exceed 16 bytes, so their write fails part-way.
  tiny.rlim_cur = 16;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto result = fn();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  return result;
}

// Each case prepares the folder, replaces the path, then checks the final target, its mode and the
// full folder listing.
TEST(ReplaceFileTest, ReplacesWithExactModeAndLeavesOnlyTheFile) {
  StrictUmask umask;
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;
    const char* write;              // the path written, relative to the folder
    const char* target;             // the regular file that must hold the data
    std::vector<std::string> left;  // all the folder holds after
  } cases[] = {
      {"new file", [](const fs::path&) {}, "f", "f", {"f"}},
      {"wider file",
       [](const fs::path& d) {
         spit(d / "f", "old");
         fs::permissions(d / "f", fs::perms(0666));
       },
       "f",
       "f",
       {"f"}},
      {"link chain keeps its links",
       [](const fs::path& d) {
         fs::create_directories(d / "real");
         spit(d / "real" / "f", "old");
         // The chain f -> mid -> real/f must be followed over both hops, so real/f is replaced and
         // both links stay.
         fs::create_symlink("real/f", d / "mid");
         fs::create_symlink("mid", d / "f");
       },
       "f",
       "real/f",
       {"f", "mid", "real"}},
      {"dangling link gets its target",
       [](const fs::path& d) { fs::create_symlink("elsewhere", d / "f"); },
       "f",
       "elsewhere",
       {"elsewhere", "f"}},
  };
  // In the dangling case ResolveLinks stops at the absent elsewhere, so the new file takes that
  // name and f then resolves to it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("tarnwig-files");
    c.before(dir.path());
    // 0640 differs both from the 0666 of the wider file and from what the 0077 umask would leave,
    // so a match shows the mode was set explicitly.
    ASSERT_TRUE(ReplaceFile(dir.path() / c.write, "new data", 0640).has_value());
    const fs::path target = dir.path() / c.target;
    // The target must be a regular file, never a link that was renamed over.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(ReadFileText(target), "new data");
    EXPECT_EQ(modeOf(target), 0640u);
    // The exact listing shows that no .f.tmp-XXXXXX file remained and that no link was replaced.
    EXPECT_EQ(entries(dir.path()), c.left);
    if (std::string(c.write) != c.target) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / c.write)));
    }
  }
}

// A write that fails half-way must leave the previous file whole and nothing beside it.
TEST(ReplaceFileTest, FailedWriteKeepsOldFileAndLeavesNoTemporaryFile) {
  TempDir dir("tarnwig-files");
  const fs::path file = dir.path() / "settings.json";
  spit(file, "old");
  // The 64 bytes fail against the 16-byte limit while the temporary file is written, so the rename
  // never runs and the Unlinker removes it.
  auto st = withTinyFileLimit([&] { return ReplaceFile(file, std::string(64, 'x'), 0600); });
  ASSERT_FALSE(st.has_value());
  // The message names the temporary path, which contains settings.json.
  EXPECT_NE(st.error().what().find("settings.json"), std::string::npos) << st.error().what();
  EXPECT_EQ(ReadFileText(file), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(ReplaceFileTest, MissingFolderFailsWithoutCreatingAnything) {
  // mkostemp fails in a missing folder before anything exists, and the message names that folder.
  auto st = ReplaceFile("/nonexistent-tarnwig-dir/settings.json", "{}", 0600);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().what().find("/nonexistent-tarnwig-dir"), std::string::npos);
  EXPECT_FALSE(fs::exists("/nonexistent-tarnwig-dir"));
}

TEST(CreateNewFileTest, CreatesWithExactMode) {
  StrictUmask umask;
  TempDir dir("tarnwig-files");
  const fs::path file = dir.path() / "key.pem";
  // CreateNewFile opens with 0600 and then fchmods to 0640, so the group bit survives the 0077
  // umask.
  ASSERT_TRUE(CreateNewFile(file, "secret", 0640).has_value());
  EXPECT_EQ(ReadFileText(file), "secret");
  EXPECT_EQ(modeOf(file), 0640u);
}

// Whatever is at the path stays as it was, and nothing is written through a link.
TEST(CreateNewFileTest, RefusesAnythingAlreadyThere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> before;
  } cases[] = {
      {"file", [](const fs::path& d) { spit(d / "key.pem", "first key"); }},
      {"link to a file",
       [](const fs::path& d) {
         spit(d / "other", "first key");
         fs::create_symlink("other", d / "key.pem");
       }},
      {"dangling link", [](const fs::path& d) { fs::create_symlink("other", d / "key.pem"); }},
      {"folder", [](const fs::path& d) { fs::create_directories(d / "key.pem"); }},
  };
  // O_EXCL gives EEXIST for every case, a dangling link and a folder included, so nothing is ever
  // written through a link.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("tarnwig-files");
    c.before(dir.path());
    // The listing from before shows that the refusal adds and removes nothing; every regular file,
    // a link's target too, must still read "first key".
    const auto before = entries(dir.path());
    auto st = CreateNewFile(dir.path() / "key.pem", "second key", 0600);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kFileExists)) << st.error().what();
    EXPECT_EQ(entries(dir.path()), before);
    for (const auto& name : before) {
      if (fs::is_regular_file(dir.path() / name)) {
        EXPECT_EQ(ReadFileText(dir.path() / name), "first key");
      }
    }
  }
}

TEST(CreateNewFileTest, FailedWriteLeavesNothing) {
  TempDir dir("tarnwig-files");
  // The write fails past 16 bytes, and the Unlinker removes the half-written key.pem.
  auto st = withTinyFileLimit([&] { return CreateNewFile(dir.path() / "key.pem", std::string(64, 'x'), 0600); });
  ASSERT_FALSE(st.has_value());
  // The failure comes from the write, not from something already being at the path.
  EXPECT_FALSE(st.error().Is(kFileExists));
  EXPECT_TRUE(entries(dir.path()).empty());
}

// Whatever the open is for, only a regular file (behind links too) is opened, and nothing
// else is ever waited on: a FIFO without a writer or reader, a device, a folder.
TEST(OpenRegularFileTest, RefusesAnythingButARegularFileWithoutWaiting) {
  struct Kind {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& fifo)> make;
  } kinds[] = {
      {"FIFO", [](const fs::path& at, const fs::path&) { MakeFifo(at); }},
      {"link to a FIFO",
       [](const fs::path& at, const fs::path& fifo) {
         MakeFifo(fifo);
         fs::create_symlink(fifo, at);
       }},
      {"link to a device", [](const fs::path& at, const fs::path&) { fs::create_symlink("/dev/null", at); }},
      {"folder", [](const fs::path& at, const fs::path&) { fs::create_directories(at); }},
  };
  // Read-only, write-only and read-write opens reach the refusal by different routes: a folder
  // opened for writing gives EISDIR, and a FIFO opened write-only without a reader gives ENXIO;
  // the other opens succeed and fstat rejects them.
  const int flagSets[] = {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_RDWR | O_APPEND | O_CREAT};
  for (const auto& k : kinds) {
    for (int flags : flagSets) {
      SCOPED_TRACE(std::string(k.name) + ", flags " + std::to_string(flags));
      TempDir dir("tarnwig-files");
      const fs::path at = dir.path() / "settings.json";
      const fs::path fifo = dir.path() / "elsewhere";
      k.make(at, fifo);
      // The guard is told to watch at whenever it leads to a FIFO, through a link too; otherwise
      // the elsewhere path, which the device and folder kinds never create.
      const fs::path watched = fs::is_fifo(at) ? at : fifo;
      auto fd = ReturnsWithoutWaitingOn(watched, [&] { return OpenRegularFile(at, flags, 0600); });
      ASSERT_FALSE(fd.has_value());
      EXPECT_TRUE(fd.error().Is(kNotRegularFile)) << fd.error().what();
      // The message must name the path as it was given.
      EXPECT_NE(fd.error().what().find(at.string()), std::string::npos) << fd.error().what();
    }
  }
  TempDir dir("tarnwig-files");
  MakeFifo(dir.path() / "fifo");
  // A read-only non-blocking open of a FIFO with no writer returns at once, so fstat refuses it
  // without any read.
  auto text = ReturnsWithoutWaitingOn(dir.path() / "fifo", [&] { return ReadRegularFile(dir.path() / "fifo"); });
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().Is(kNotRegularFile)) << text.error().what();
}

TEST(OpenRegularFileTest, RegularFilesAndLinksToThem) {
  StrictUmask umask;
  TempDir dir("tarnwig-files");
  spit(dir.path() / "real", "content");
  fs::create_symlink("real", dir.path() / "link");
  EXPECT_EQ(ReadRegularFile(dir.path() / "real").value_or("?"), "content");
  EXPECT_EQ(ReadRegularFile(dir.path() / "link").value_or("?"), "content");

  auto missing = ReadRegularFile(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  // ENOENT maps to kFileMissing.
  EXPECT_TRUE(missing.error().Is(kFileMissing)) << missing.error().what();

  // Created with the mode asked for, and the descriptor blocks as a plain open's does.
  auto fd = OpenRegularFile(dir.path() / "new", O_RDWR | O_APPEND | O_CREAT, 0640);
  ASSERT_TRUE(fd.has_value()) << fd.error().what();
  // The O_NONBLOCK added for the open is cleared again because the caller did not ask for it,
  // while O_CLOEXEC stays.
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  // This mode does go through the umask: 0640 & ~0077 gives 0600.
  EXPECT_EQ(modeOf(dir.path() / "new"), 0640u & ~0077u);
}

TEST(ResolveLinksTest, ChainsAndLoops) {
  TempDir tmp("tarnwig-links");
  const fs::path& dir = tmp.path();
  fs::create_directories(dir / "a");
  fs::create_symlink("a/second", dir / "first");
  fs::create_symlink("../target", dir / "a" / "second");
  // Each relative target counts from its own link's folder: first gives a/second, then ../target
  // from a, which yields dir/a/../target without normalising.
  EXPECT_EQ(ResolveLinks(dir / "first").value_or(""), dir / "a" / ".." / "target");
  // A path that does not exist is not a link, so it comes back as given.
  EXPECT_EQ(ResolveLinks(dir / "plain").value_or(""), dir / "plain");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  // loop1 and loop2 point at each other, so the 40-hop limit runs out and the call fails with
  // ELOOP.
  EXPECT_FALSE(ResolveLinks(dir / "loop1").has_value());
}

// A run killed during a save leaves its temporary file; the next start removes those
// older than itself and nothing else.
TEST(RemoveStaleTempFilesTest, OnlyOwnOlderTemporaryFiles) {
  TempDir tmp("tarnwig-stale");
  const fs::path& dir = tmp.path();
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    bool old, removed;
  } cases[] = {
      {".settings.json.tmp-Ab3xQ9", true, true},
      {".settings.json.tmp-Zz9yQ1", false, false},  // another run's save in progress
      {"settings.json.tmp-Ab3xQ9", true, false},
      {".settings.json.tmp-Ab3x", true, false},
      {".settings.json.bak", true, false},
      {"settings.json", true, false},
  };
  // Old files are set one hour before the cut-off and the new one five seconds after it, so the
  // check changed >= before keeps the new one.
  for (const auto& c : cases) {
    spit(dir / c.name, "x");
    fs::last_write_time(dir / c.name, c.old ? now - std::chrono::hours(1) : now + std::chrono::seconds(5));
  }
  // The name matches the temporary pattern, but this is a folder, which is_regular_file skips.
  fs::create_directories(dir / ".folder.tmp-abcdef");
  fs::last_write_time(dir / ".folder.tmp-abcdef", now - std::chrono::hours(1));
  // Only the first case is removed. The others lack the leading dot, have a four-character suffix,
  // lack .tmp-, or are too new.
  EXPECT_EQ(RemoveStaleTempFiles(dir, now), 1);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir / ".folder.tmp-abcdef"));
  // A missing folder sets ec at once, so the loop never runs and 0 is returned.
  EXPECT_EQ(RemoveStaleTempFiles(dir / "missing", now), 0);
}

}  // namespace
}  // namespace tarnwig::platform
