#include "internal/cloud/script_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwig::cloud {

Result<TempScriptFile> TempScriptFile::Create(const std::string& script) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Wrapped("failed to create temp script file", Error(ec.message()));
  std::string templ = (dir / "tarnwig-init-XXXXXX.sh").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkstemps makes the file 0600 and O_EXCL, so nobody else can read or swap it.
  int fd = ::mkostemps(buf.data(), 3, O_CLOEXEC);
  if (fd < 0) return Wrapped("failed to create temp script file", Error(std::strerror(errno)));
  TempScriptFile file(std::string(buf.data()));
  std::string_view rest(script);
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error e(std::strerror(errno));
      ::close(fd);
      return Wrapped("failed to write script file", e);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return Wrapped("failed to write script file", Error(std::strerror(errno)));
  return file;
}

TempScriptFile::TempScriptFile(TempScriptFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}

TempScriptFile::~TempScriptFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace tarnwig::cloud
