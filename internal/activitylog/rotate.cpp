/*
 * Compresses earlier days' activity logs in the config folder's logs directory, then prunes that
 * directory to the newest thirty log files. RotateLogs lists the folder and compresses each
 * regular .log file whose name does not start with today's local date. It uses gzip from PATH when
 * one is found and CompressFileInProcess otherwise. It then lists the folder again and deletes the
 * oldest .log and .log.gz names beyond the limit. A failure on a single file is ignored; a missing
 * config folder or an unreadable logs folder ends the run early.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "internal/activitylog/activitylog.hpp"
#include "internal/activitylog/internal.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::activitylog {
namespace {

namespace fs = std::filesystem;
using platform::Fail;

// How many .log and .log.gz files survive pruning; plain and compressed names are counted
// together, so each day's file takes one place whichever form it is in.
constexpr std::size_t kKeptLogs = 30;

// The size check comes first so that substr is never asked for more characters than the string
// has; a suffix longer than the string never matches.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Names in the folder, or nothing when it cannot be read.
std::optional<std::vector<fs::directory_entry>> readFolder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<fs::directory_entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error partway through the listing stops it, and the names read so far are returned rather
    // than nothing.
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

// Reads errno when it is called, so it must come straight after the failing system call, before
// anything else can overwrite errno.
Error errnoError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

// Writes path + ".gz" at gzip level 9 and unlinks the source only when every read, every write and
// the final close succeeded. On any failure the source stays, and a partial .gz may remain;
// O_TRUNC empties it on the next attempt.
[[nodiscard]] Status CompressFileInProcess(const std::string& path) {
  // Rotation runs at start: a FIFO in the logs folder, as source or as target, must not hold it.
  auto in = platform::OpenRegularFile(path, O_RDONLY);
  if (!in) return Fail(in.error());
  const std::string target = path + ".gz";
  auto out = platform::OpenRegularFile(target, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!out) return Fail(out.error());
  (void)::fchmod(out->get(), 0600);
  gzFile gz = ::gzdopen(out->get(), "wb9");
  // Until release below, out still holds the descriptor, so this early return leaves it with out.
  if (gz == nullptr) return Fail("gzip " + target + ": out of memory");
  out->release();  // the gzip stream owns it now
  std::vector<char> buf(64 * 1024);
  std::string failure;
  for (;;) {
    ssize_t n = ::read(in->get(), buf.data(), buf.size());
    // A read interrupted by a signal is retried rather than reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errnoError("read", path).what();
      break;
    }
    if (n == 0) break;
    // gzwrite returns the number of uncompressed bytes it took, or 0 on error. Anything short of n
    // ends the loop with gzerror's text; for example, 0 for a full 65536-byte chunk.
    if (::gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      int code = 0;
      failure = "write " + target + ": " + ::gzerror(gz, &code);
      break;
    }
  }
  // The input is closed before the stream is closed and before the source is unlinked.
  in->reset();
  // gzclose also closes the descriptor and reports a failed final write.
  int rc = ::gzclose(gz);
  // A read or write failure already recorded takes precedence over the close code, so the first
  // error is the one reported.
  if (failure.empty() && rc != Z_OK) failure = "close " + target + ": gzip stream error " + std::to_string(rc);
  if (!failure.empty()) return Fail(failure);
  // Only a fully written archive reaches this point; removing the source stops the next rotation
  // from compressing it again.
  if (::unlink(path.c_str()) != 0) return Fail(errnoError("remove", path));
  return {};
}

// With no config folder it returns the default result before looking for gzip. With an unreadable
// logs folder it returns after gzipFound has been set, but with no note.
RotateResult RotateLogs() {
  RotateResult result;
  auto dir = configdir::ConfigDir();
  if (!dir) return result;
  auto gzip = platform::LookPath("gzip");
  result.gzipFound = gzip.has_value();
  // Today's local date as YYYY-MM-DD; a file whose name starts with it is the current day's log
  // and stays uncompressed.
  const std::string today = internal::FormatLocal(internal::Now(), "%Y-%m-%d");
  const fs::path logs = *dir / "logs";

  auto entries = readFolder(logs);
  if (!entries) return result;

  for (const auto& entry : *entries) {
    std::string name = entry.path().filename().string();
    std::error_code ec;
    // Skips names not ending in .log (including finished .log.gz files), today's file, and
    // anything that is not a regular file, such as a FIFO or a folder; an error from
    // is_regular_file counts as not regular.
    if (!endsWith(name, ".log") || name.starts_with(today) || !entry.is_regular_file(ec)) continue;
    const std::string path = entry.path().string();
    // gzip -9 -f replaces name.log with name.log.gz, overwriting an existing .gz. Its exit status
    // is ignored, as is the in-process result.
    if (gzip) {
      (void)platform::Run(platform::RunOptions{.argv = {*gzip, "-9", "-f", path}});
    } else {
      (void)CompressFileInProcess(path);
    }
  }
  // The note is set whenever gzip is missing and the folder was readable, even when no file needed
  // compressing.
  if (!gzip) result.note = "gzip not found on PATH; old logs were compressed in process";

  // Keep the newest 30; names start with the date, so byte order is age order.
  if (auto again = readFolder(logs)) {
    std::vector<std::string> names;
    for (const auto& entry : *again) {
      std::string name = entry.path().filename().string();
      if (endsWith(name, ".log") || endsWith(name, ".log.gz")) names.push_back(std::move(name));
    }
    // Names begin with YYYY-MM-DD, so a byte-wise sort puts the oldest day first, and a day's .log
    // sits next to its .log.gz.
    std::sort(names.begin(), names.end());
    if (names.size() > kKeptLogs) {
      // Removes the first size minus 30 names; for example, 33 names lose the three oldest. The
      // size check above keeps this unsigned subtraction from wrapping.
      for (std::size_t i = 0; i < names.size() - kKeptLogs; ++i) {
        std::error_code ec;
        // A failed removal is ignored, and the loop goes on to the next name.
        fs::remove(logs / names[i], ec);
      }
    }
  }
  return result;
}

}  // namespace tarnwig::activitylog
