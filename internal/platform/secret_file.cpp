#include "internal/platform/secret_file.hpp"

#include "internal/platform/files.hpp"

namespace tarnwig::platform {

[[nodiscard]] Status WriteSecretFile(const std::filesystem::path& path, std::string_view secret) {
  return ReplaceFile(path, secret, 0600);
}

// Read at start (the Vultr key backup): a FIFO there must not hold it.
[[nodiscard]] Result<std::string> ReadSecretFile(const std::filesystem::path& path) { return ReadRegularFile(path); }

}  // namespace tarnwig::platform
