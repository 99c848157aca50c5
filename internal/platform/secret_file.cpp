#include "internal/platform/secret_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/platform/files.hpp"

namespace tarnwig::platform {
namespace {

Error SysError(const std::string& what, const std::filesystem::path& path) {
  return Error(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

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
