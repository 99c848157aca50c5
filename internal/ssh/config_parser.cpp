/*
 * Reads SSH client configuration files into a caller-owned list of Host entries, each with its
 * patterns, HostName and User. Parser holds that list, the set of canonical paths already read and
 * the home folder. parse splits one file into lines and passes each to line. line calls parse
 * again for every Include target, so included entries land at the Include line's position. Only
 * the first file's errors reach the caller.
 */
#include "internal/ssh/config_parser.hpp"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "internal/platform/strings.hpp"
#include "internal/platform/unique_fd.hpp"

namespace tarnwig::ssh {
namespace {

namespace fs = std::filesystem;

// Longer lines end the file's parse with an error, as a bounded line reader would.
constexpr std::size_t kMaxLine = 64 * 1024 - 1;

constexpr std::string_view kSpace = " \t\n\v\f\r";

// Splits on runs of kSpace characters. The views point into s, and all-space input gives no
// fields.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    i = s.find_first_not_of(kSpace, i);
    if (i == std::string_view::npos) break;
    auto e = s.find_first_of(kSpace, i);
    if (e == std::string_view::npos) e = s.size();
    out.push_back(s.substr(i, e - i));
    i = e;
  }
  return out;
}

// a + "/" + b, with "." and ".." steps and repeated or trailing separators removed.
fs::path joinClean(const std::string& a, const std::string& b) {
  // Example: a "/home/u" with b "" (from a bare "~") normalizes to "/home/u/", which the loop
  // trims to "/home/u". A lone "/" is kept.
  std::string s = fs::path(a + "/" + b).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Error pathError(std::string_view op, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), std::strerror(err)));
}

// Canonical form of the path so that two spellings of one file count as one visit.
std::string visitKey(const fs::path& path) {
  std::error_code ec;
  // Resolving symbolic links makes a link and its target one key. If that fails, the absolute
  // normalized path is used instead.
  fs::path c = fs::weakly_canonical(path, ec);
  if (ec) c = fs::absolute(path, ec).lexically_normal();
  return c.string();
}

// Pattern matches in byte order; nothing for a pattern the matcher rejects.
std::vector<std::string> globSorted(const std::string& pattern) {
  glob_t g{};
  std::vector<std::string> out;
  if (::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
    out.reserve(g.gl_pathc);
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  // Sorting here rather than inside glob gives plain byte order, whatever the locale.
  std::sort(out.begin(), out.end());
  return out;
}

struct Parser {
  std::vector<hostEntry>& entries;
  std::set<std::string>& visited;
  const fs::path& home;

  [[nodiscard]] Status parse(const fs::path& path);
  void line(std::string_view text, const fs::path& folder, std::optional<std::size_t>& current);
};

Status Parser::parse(const fs::path& path) {
  // The key is recorded before opening. A file that includes itself therefore returns here at
  // once, and no file is read twice.
  if (!visited.insert(visitKey(path)).second) return {};

  // Non-blocking open so that a FIFO cannot stall us; only regular files are read, so
  // neither a device nor the console is.
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const int fd = file.get();
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(pathError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(pathError("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }

  const fs::path folder = path.parent_path();
  // Index of the entry that HostName and User lines fill. It is an index rather than a reference
  // because included files append to entries and may reallocate it. It is local to this file, so
  // an Include leaves it in place.
  std::optional<std::size_t> current;
  std::string pending;
  char buf[16 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(pathError("read", path, errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        // kMaxLine is 65535, so a 65535-byte line passes and a 65536-byte line fails. The check
        // runs both while a line is still open and when its newline arrives. Entries from earlier
        // lines stay appended.
        if (pending.size() > kMaxLine) return platform::Fail(fmt::format("read {}: line too long", path.string()));
        break;
      }
      pending.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (pending.size() > kMaxLine) return platform::Fail(fmt::format("read {}: line too long", path.string()));
      line(pending, folder, current);
      pending.clear();
    }
  }
  // A last line without a trailing newline still counts.
  if (!pending.empty()) line(pending, folder, current);
  return {};
}

void Parser::line(std::string_view text, const fs::path& folder, std::optional<std::size_t>& current) {
  text = platform::Trim(text);
  if (text.empty() || text.front() == '#') return;
  auto f = fields(text);
  // Keywords match in any case. "Host=web" is a single field, so it is treated as an unknown
  // keyword and ignored.
  const std::string keyword = platform::Lower(f[0]);
  const std::span<const std::string_view> args(f.data() + 1, f.size() - 1);

  if (keyword == "host") {
    if (args.empty()) {
      // A bare Host ends the block, so the HostName and User lines after it are dropped.
      current.reset();
      return;
    }
    hostEntry e;
    e.patterns.assign(args.begin(), args.end());
    entries.push_back(std::move(e));
    current = entries.size() - 1;
  } else if (keyword == "match") {
    // Match blocks are not followed: what they set belongs to no Host entry.
    current.reset();
  } else if (keyword == "hostname") {
    // Only the first argument is used, and a later HostName in the same block replaces an earlier
    // one.
    if (current && !args.empty()) entries[*current].hostName = trimQuotes(args[0]);
  } else if (keyword == "user") {
    if (current && !args.empty()) entries[*current].user = trimQuotes(args[0]);
  } else if (keyword == "include") {
    for (auto arg : args) {
      const std::string p = expandIncludePath(arg, folder, home).string();
      std::vector<std::string> files = globSorted(p);
      // A plain name is kept even without a match, so that parse silently skips a missing file. A
      // bad pattern such as "[" contains glob characters and yields nothing.
      if (files.empty() && !hasGlobChars(p)) files.push_back(p);
      // An included file that is missing or broken never spoils the rest.
      for (const auto& file : files) (void)parse(file);
    }
  }
}

}  // namespace

std::string trimQuotes(std::string_view text) {
  // Strips any run of " and ' at each end. 'web' wrapped in double quotes gives web, and a text
  // made only of quotes gives an empty string.
  auto b = text.find_first_not_of("\"'");
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of("\"'");
  return std::string(text.substr(b, e - b + 1));
}

bool hasGlobChars(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

bool isExplicitHostPattern(std::string_view text) {
  return !text.empty() && text.find_first_of("*?[]!") == std::string_view::npos;
}

fs::path expandIncludePath(std::string_view argument, const fs::path& folder, const fs::path& home) {
  const std::string arg = trimQuotes(argument);
  if (arg.starts_with("~")) {
    if (home.empty()) return arg;
    // Example: "~/a" with home "/home/u" becomes "/home/u/a". With no home, the argument is
    // returned unchanged.
    return joinClean(home.string(), arg.substr(1));
  }
  // Absolute paths are returned without normalizing.
  if (fs::path(arg).is_absolute()) return arg;
  return joinClean(folder.string(), arg);
}

[[nodiscard]] Status parseSSHConfig(const fs::path& path, std::vector<hostEntry>& entries,
                                    std::set<std::string>& visited, const fs::path& home) {
  Parser p{entries, visited, home};
  return p.parse(path);
}

}  // namespace tarnwig::ssh
