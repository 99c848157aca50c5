/*
 * Creates a private temporary file from a name pattern and writes the given contents, and finds or
 * makes this user's own folder in the temporary folder, refusing one that is not private. Create
 * builds a mkostemps template and writes through an owned descriptor. The returned TempFile's
 * destructor unlinks the path, and it is built before the write, so a failure after creation
 * removes the file.
 */
#include "internal/platform/temp_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/platform/unique_fd.hpp"

namespace tarnwig::platform {
namespace {

std::unexpected<Error> CreateError(std::string why) {
  return std::unexpected(Error::Wrap("failed to create temp file", Error(std::move(why), kTempFileCreate)));
}

}  // namespace

Result<TempFile> TempFile::Create(std::string_view pattern, std::string_view contents,
                                  const std::filesystem::path& folder) {
  auto star = pattern.find('*');
  // The pattern needs a '*' and no '/', so the file stays directly in the chosen folder; only the
  // first '*' is replaced.
  if (star == std::string_view::npos || pattern.find('/') != std::string_view::npos)
    return CreateError("bad name pattern \"" + std::string(pattern) + "\"");
  std::error_code ec;
  auto dir = folder.empty() ? std::filesystem::temp_directory_path(ec) : folder;
  if (ec) return CreateError(ec.message());
  const std::string_view suffix = pattern.substr(star + 1);
  // For example, "tarnwig-init-*.sh" in /tmp gives /tmp/tarnwig-init-XXXXXX.sh, and the suffix
  // length 3 tells mkostemps to fill only the six X's.
  std::string templ = (dir / (std::string(pattern.substr(0, star)) + "XXXXXX" + std::string(suffix))).string();
  // mkostemps rewrites the template in place, so it needs a mutable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkostemps makes the file 0600 and O_EXCL, so nobody else can read or swap it.
  UniqueFd fd(::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd) return CreateError(std::strerror(errno));
  // The file is owned before the write, so any write failure below unlinks it.
  TempFile file(std::string(buf.data()));
  auto writeError = [](int err) {
    return std::unexpected(Error::Wrap("failed to write temp file", Error(std::strerror(err), kTempFileWrite)));
  };
  std::string_view rest = contents;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    // Partial writes advance through rest, and a write interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return writeError(errno);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // A nonzero result from closing the descriptor counts as a write failure too.
  if (fd.reset() != 0) return writeError(errno);
  return file;
}

[[nodiscard]] Result<std::filesystem::path> PrivateTempFolder(bool create) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(ec.message());
  const std::filesystem::path dir = tmp / ("tarnwig-" + std::to_string(::geteuid()));
  // EEXIST is accepted because the existing entry is checked below like a new one.
  if (create && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(dir.string() + ": " + std::strerror(errno));
  // The temporary folder is everyone's: a folder of that name made by someone else, or a
  // link to one, would let them read or swap what goes in.
  struct stat st {};
  // lstat rather than stat, so a symbolic link at the name is seen as a link and refused, not
  // followed.
  if (::lstat(dir.c_str(), &st) != 0) return Fail(dir.string() + ": " + std::strerror(errno));
  // The 077 bits are the group and other permissions; any of them set refuses the folder.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return Fail(dir.string() + ": not a private folder of this user");
  return dir;
}

// The moved-from object keeps an empty path, so its destructor unlinks nothing.
TempFile::TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace tarnwig::platform
