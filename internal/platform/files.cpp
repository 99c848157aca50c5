#include "internal/platform/files.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {
namespace {

Error posixError(const std::string& what, const std::filesystem::path& path, int err, const char* code = "") {
  return Error(what + " " + path.string() + ": " + std::strerror(err), code);
}

// Removes the file unless released.
class Unlinker {
 public:
  explicit Unlinker(std::string path) : path_(std::move(path)) {}
  Unlinker(const Unlinker&) = delete;
  Unlinker& operator=(const Unlinker&) = delete;
  ~Unlinker() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// Sets the mode (so the umask plays no part), writes all of data, flushes it to disk and
// closes fd; what failed is named with shown.
[[nodiscard]] Status writeAll(UniqueFd fd, const std::string& shown, std::string_view data, mode_t mode) {
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(posixError("chmod", shown, errno));
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("write", shown, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(posixError("sync", shown, errno));
  if (fd.reset() != 0) return std::unexpected(posixError("close", shown, errno));
  return {};
}

// Makes a new or renamed entry of dir durable; a failure here leaves a complete file
// either way.
void syncFolder(const std::filesystem::path& dir) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  return dir.empty() ? "." : dir;
}

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempSuffix = 6;  // the XXXXXX of mkostemp

bool isOwnTempName(std::string_view name) {
  if (name.size() < 1 + 1 + kTempMark.size() + kTempSuffix || name.front() != '.') return false;
  std::string_view mark = name.substr(name.size() - kTempSuffix - kTempMark.size(), kTempMark.size());
  if (mark != kTempMark) return false;
  for (char c : name.substr(name.size() - kTempSuffix)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::unexpected<Error> notRegular(const std::filesystem::path& path) {
  return std::unexpected(Error("open " + path.string() + ": not a regular file", kNotRegularFile));
}

}  // namespace

[[nodiscard]] Result<UniqueFd> OpenRegularFile(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK lets the open itself return at once on a FIFO or a device; fstat then says
  // what it is before any read or write could wait on it. O_NOCTTY: a terminal named here
  // must not become ours.
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(posixError("open", path, err, kFileMissing));
    // A FIFO with no reader refuses a write-only open (ENXIO), so does an absent device; a
    // folder refuses any open for writing.
    if (err == ENXIO || err == EISDIR) return notRegular(path);
    return std::unexpected(posixError("open", path, err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(posixError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return notRegular(path);
  if ((flags & O_NONBLOCK) == 0) {
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
      return std::unexpected(posixError("set flags of", path, errno));
  }
  return fd;
}

[[nodiscard]] Result<std::string> ReadRegularFile(const std::filesystem::path& path) {
  auto fd = OpenRegularFile(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

[[nodiscard]] Result<std::filesystem::path> ResolveLinks(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return std::unexpected(posixError("read link", p, ec.value()));
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return std::unexpected(posixError("follow link", path, ELOOP));
}

int RemoveStaleTempFiles(const std::filesystem::path& dir, std::filesystem::file_time_type before) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!isOwnTempName(p.filename().string())) continue;
    std::error_code e2;
    if (!fs::is_regular_file(fs::symlink_status(p, e2))) continue;
    auto changed = fs::last_write_time(p, e2);
    if (e2 || changed >= before) continue;  // a newer one may be another run's save in progress
    if (fs::remove(p, e2)) ++removed;
  }
  return removed;
}

[[nodiscard]] Status ReplaceFile(const std::filesystem::path& link, std::string_view data, mode_t mode) {
  auto resolved = ResolveLinks(link);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& path = *resolved;
  const std::filesystem::path dir = folderOf(path);
  // Same folder, so the rename cannot cross file systems; hidden, so a killed run's
  // leftover is recognised by RemoveStaleTempFiles.
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(posixError("create temporary file in", dir, errno));
  Unlinker tmp(tmpl);
  if (auto st = writeAll(std::move(fd), tmp.path(), data, mode); !st) return st;
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) return std::unexpected(posixError("rename over", path, errno));
  tmp.Release();
  syncFolder(dir);
  return {};
}

[[nodiscard]] Status CreateNewFile(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  // O_EXCL also refuses a link, dangling or not: nothing is written through one.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(posixError("create", path, errno, errno == EEXIST ? kFileExists : ""));
  Unlinker made(path.string());
  if (auto st = writeAll(std::move(fd), path.string(), data, mode); !st) return st;
  made.Release();
  syncFolder(folderOf(path));
  return {};
}

}  // namespace tarnwig::platform
