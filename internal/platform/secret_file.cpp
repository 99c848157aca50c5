#include "internal/platform/secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnwig::platform {
namespace {

Error SysError(const std::string& what, const std::filesystem::path& path) {
  return Error(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

[[nodiscard]] Status ReplaceFile(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  std::string templ = path.string() + ".tmp-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkostemp creates the file 0600 and exclusively; fchmod then sets the asked mode.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SysError("create", path));
  const std::string tmp(buf.data());
  auto fail = [&](const char* what) {
    Error e = SysError(what, path);
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(e);
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod");
  std::string_view rest = contents;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    Error e = SysError("write", path);
    ::unlink(tmp.c_str());
    return Fail(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = SysError("rename", path);
    ::unlink(tmp.c_str());
    return Fail(e);
  }
  return {};
}

[[nodiscard]] Status WriteSecretFile(const std::filesystem::path& path, std::string_view secret) {
  return ReplaceFile(path, secret, 0600);
}

[[nodiscard]] Result<std::string> ReadSecretFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(SysError("open", path));
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return Fail(SysError("read", path));
  return s.str();
}

}  // namespace tarnwig::platform
