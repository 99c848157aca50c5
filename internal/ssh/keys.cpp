/*
 * Finds or creates the user's SSH key pair under the home's .ssh folder, and gives text forms of
 * public keys. DetectUserKey tries the ed25519, rsa and ecdsa file names in that order. It takes
 * the first pair whose public file reads as a well-formed key line. GenerateKey creates the
 * folder, runs ssh-keygen through an injectable runner and reads back the public file.
 * NormalizePublicKey and PublicKeyFingerprintHex both use KeyParts to split a key line into its
 * type and base64 body.
 */
#include "internal/ssh/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "internal/configdir/configdir.hpp"
#include "internal/platform/base64.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/sha256.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/unique_fd.hpp"

namespace tarnwig::ssh {
namespace {

namespace fs = std::filesystem;

// Far above any real public key; a bigger file is not one.
constexpr std::size_t kMaxPublicKeyFile = 64 * 1024;

constexpr std::string_view kSpace = " \t\n\v\f\r";

Error pathError(std::string_view op, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), std::strerror(err)));
}

// Reads a regular file of at most limit bytes (a FIFO or device is refused, not waited on).
[[nodiscard]] Result<std::string> readSmallFile(const fs::path& path, std::size_t limit) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // Unlike the config reader, this treats a missing file as an error too.
  if (!fd) return std::unexpected(pathError("open", path, errno));
  struct stat s {};
  if (::fstat(fd.get(), &s) != 0) return std::unexpected(pathError("stat", path, errno));
  if (!S_ISREG(s.st_mode)) return std::unexpected(pathError("read", path, S_ISDIR(s.st_mode) ? EISDIR : EINVAL));
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(pathError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // The check runs after each append, so a file of exactly limit bytes is read and one byte more
    // fails.
    if (out.size() > limit) return platform::Fail(fmt::format("read {}: file too large", path.string()));
  }
}

// One line "type base64-blob [comment]" whose blob begins with its own type name, as
// every OpenSSH public key does.
bool isPublicKeyLine(std::string_view text) {
  if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) return false;
  auto typeEnd = text.find_first_of(kSpace);
  if (typeEnd == std::string_view::npos) return false;
  std::string_view type = text.substr(0, typeEnd);
  auto blobStart = text.find_first_not_of(kSpace, typeEnd);
  auto blobEnd = text.find_first_of(kSpace, blobStart);
  std::string_view blob = text.substr(blobStart, blobEnd == std::string_view::npos ? blobEnd : blobEnd - blobStart);
  auto raw = platform::Base64Decode(blob);
  // OpenSSH public blobs start with a 4-byte big-endian length followed by the key type name, and
  // the size check keeps compare within raw. Example: type "ssh-ed25519" has 11 bytes, so raw must
  // begin with 0, 0, 0, 11 and then those 11 bytes.
  if (!raw || raw->size() < 4 + type.size()) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(raw->data());
  const std::size_t len = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  return len == type.size() && raw->compare(4, len, type) == 0;
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Like mkdir -p with mode 0700 for every folder it creates.
[[nodiscard]] Status makeFolders(const fs::path& dir) {
  fs::path p;
  // Each prefix is created in turn, and EEXIST is accepted for any of them. An existing non-folder
  // at the end is caught by the stat below as ENOTDIR. The 0700 mode applies only to folders
  // created here and is masked by the umask.
  for (const auto& part : dir) {
    p /= part;
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(pathError("mkdir", p, errno));
  }
  struct stat s {};
  if (::stat(dir.c_str(), &s) != 0) return std::unexpected(pathError("mkdir", dir, errno));
  if (!S_ISDIR(s.st_mode)) return std::unexpected(pathError("mkdir", dir, ENOTDIR));
  return {};
}

}  // namespace

[[nodiscard]] Result<KeyInfo> DetectUserKey() {
  auto home = configdir::HomeDir();
  if (!home) return Wrapped("cannot find home directory", home.error());
  return DetectUserKey(*home);
}

[[nodiscard]] Result<KeyInfo> DetectUserKey(const fs::path& home) {
  const fs::path dir = home / ".ssh";
  static constexpr std::array<std::pair<const char*, const char*>, 3> kKinds = {{
      {"ed25519", "id_ed25519"},
      {"rsa", "id_rsa"},
      {"ecdsa", "id_ecdsa"},
  }};
  for (const auto& [kind, file] : kKinds) {
    const fs::path priv = dir / file;
    const fs::path pub = dir / (std::string(file) + ".pub");
    // A pair needs both files; if either is missing, the loop moves on to the next kind.
    if (!pathExists(priv) || !pathExists(pub)) continue;
    auto text = readSmallFile(pub, kMaxPublicKeyFile);
    // An unreadable or oversized public file also moves on to the next kind instead of failing.
    if (!text) continue;
    std::string key = std::string(platform::Trim(*text));
    // An empty or foreign public file would be handed to every provider as the key.
    if (!isPublicKeyLine(key)) continue;
    return KeyInfo{priv.string(), pub.string(), std::move(key), kind};
  }
  return platform::Fail(fmt::format("no SSH key found in {} (tried ed25519, rsa, ecdsa)", dir.string()));
}

[[nodiscard]] Result<int> RunKeygenOnConsole(const std::vector<std::string>& argv) {
  // Null input: an overwrite question reads end of input, so an existing key is never replaced.
  std::fflush(stdout);
  return platform::RunOnConsoleNoInput(argv);
}

[[nodiscard]] Result<KeyInfo> GenerateKey(const std::string& kind) {
  auto home = configdir::HomeDir();
  if (!home) return std::unexpected(home.error());
  return GenerateKey(kind, *home, RunKeygenOnConsole);
}

[[nodiscard]] Result<KeyInfo> GenerateKey(const std::string& kind, const fs::path& home, const KeygenRunner& run) {
  const fs::path dir = home / ".ssh";
  if (auto st = makeFolders(dir); !st) return std::unexpected(st.error());

  const bool ed25519 = kind == "ed25519";
  // Any kind other than "ed25519" produces a 4096-bit RSA key at id_rsa.
  const fs::path priv = dir / (ed25519 ? "id_ed25519" : "id_rsa");
  std::vector<std::string> argv = {"ssh-keygen", "-t", "ed25519"};
  if (!ed25519) argv = {"ssh-keygen", "-t", "rsa", "-b", "4096"};
  argv.insert(argv.end(), {"-f", priv.string(), "-N", "", "-C", "tarnwig"});

  auto status = run(argv);
  // A failure to run ssh-keygen and a nonzero exit status are both wrapped as ssh-keygen failures.
  if (!status) return Wrapped("ssh-keygen failed", status.error());
  if (*status != 0) return Wrapped("ssh-keygen failed", Error(fmt::format("exit status {}", *status)));

  const fs::path pub = priv.string() + ".pub";
  // The new public file is read back and trimmed, without the key-line check that DetectUserKey
  // applies.
  auto text = readSmallFile(pub, kMaxPublicKeyFile);
  if (!text) return std::unexpected(text.error());
  return KeyInfo{priv.string(), pub.string(), std::string(platform::Trim(*text)), kind};
}

namespace {

// The type and base64 body of a key line; both empty when either is missing.
std::pair<std::string_view, std::string_view> KeyParts(std::string_view key) {
  key = platform::Trim(key);
  // Splits on space and tab only, and drops everything after the body. Example: "  t   b  c "
  // gives ("t", "b").
  auto sp = key.find_first_of(" \t");
  if (sp == std::string_view::npos) return {};
  std::string_view type = key.substr(0, sp);
  std::string_view rest = platform::Trim(key.substr(sp));
  std::string_view body = rest.substr(0, rest.find_first_of(" \t"));
  if (type.empty() || body.empty()) return {};
  return {type, body};
}

}  // namespace

std::string NormalizePublicKey(std::string_view key) {
  auto [type, body] = KeyParts(key);
  if (type.empty()) return {};
  // Example: " t  b c" becomes "t b".
  return std::string(type) + " " + std::string(body);
}

std::string PublicKeyFingerprintHex(std::string_view key) {
  auto [type, body] = KeyParts(key);
  // A body that fails to decode, or decodes to nothing, gives an empty result. Otherwise the hash
  // is taken over the decoded bytes, not the base64 text.
  std::string blob = platform::Base64Decode(body).value_or("");
  if (blob.empty()) return {};
  return platform::SHA256Hex(blob);
}

}  // namespace tarnwig::ssh
