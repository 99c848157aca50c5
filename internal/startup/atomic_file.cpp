#include "internal/startup/atomic_file.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwig::startup {

using platform::Fail;
using platform::Wrapped;
namespace {

Error posixError(const std::string& what, const std::filesystem::path& path, int err) {
  return Error(what + " " + path.string() + ": " + std::strerror(err));
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void Release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};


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

}  // namespace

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

[[nodiscard]] Status WriteFileAtomic(const std::filesystem::path& link, std::string_view data, mode_t mode) {
  auto resolved = ResolveLinks(link);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& path = *resolved;
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(posixError("create temporary file in", dir, errno));
  TempFile tmp(fd, tmpl);

  // mkostemp creates 0600; set the wanted bits explicitly so the umask plays no part.
  if (::fchmod(tmp.fd(), mode) != 0) return std::unexpected(posixError("chmod", tmp.path(), errno));

  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(tmp.fd(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("write", tmp.path(), errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(tmp.fd()) != 0) return std::unexpected(posixError("sync", tmp.path(), errno));
  if (tmp.Close() != 0) return std::unexpected(posixError("close", tmp.path(), errno));
  if (::rename(tmp.path().c_str(), path.c_str()) != 0)
    return std::unexpected(posixError("rename over", path, errno));
  tmp.Release();

  // Make the rename itself durable; a failure here leaves a complete file either way.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace tarnwig::startup
