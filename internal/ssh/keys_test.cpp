#include "internal/ssh/keys.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/platform/process.hpp"
#include "internal/ssh/temp_home.hpp"
#include "internal/platform/testing.hpp"

namespace tarnwig::ssh {
namespace {

const std::string kEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKE0uukehnevginsW7L590tchVBe7MQ4OziqMhddyw3Q test@example";
const std::string kRSA =
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQCtQ4UrhQUGkSGpDhMNaOSOropm+81MBAdZGgHic2+5azho0eqSoekgcUPWyO2Fap2hwGaG7xEn4sBz"
    "dHbYnQtzhnbqPd7I86geI0aDkgqVtrbWQxhEDb8RiK8aPeaBQiWdHOE5nbSW5FjpMwl2Y9A48skSMRRRK0s0nDSR3l0Abw== test@example";
const std::string kECDSA =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBDNt/Ly4GWBKqgWMIUUDjFyVGP2ED1HKrM29OOZpfa8CA34e"
    "U/B7uLykkJ8AFHIo8veLvYNiHtvBwXKxMqTHuRY= test@example";

using platform::ReadFileText;

struct DetectCase {
  std::string name;
  std::map<std::string, std::string> files;  // inside .ssh
  std::string kind;                          // empty: no key expected
  std::string publicKey;
};

class Detect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detect, FirstCompletePairWithAKey) {
  const auto& c = GetParam();
  TempHome home;
  std::filesystem::create_directories(home.path() / ".ssh");
  for (const auto& [rel, text] : c.files) home.write(".ssh/" + rel, text);
  auto got = DetectUserKey(home.path());
  if (c.kind.empty()) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().what(),
              "no SSH key found in " + (home.path() / ".ssh").string() + " (tried ed25519, rsa, ecdsa)");
    return;
  }
  ASSERT_TRUE(got) << got.error().what();
  const std::string base = (home.path() / ".ssh" / ("id_" + c.kind)).string();
  EXPECT_EQ(got->KeyType, c.kind);
  EXPECT_EQ(got->PrivateKeyPath, base);
  EXPECT_EQ(got->PublicKeyPath, base + ".pub");
  EXPECT_EQ(got->PublicKey, c.publicKey);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Detect,
    ::testing::Values(
        DetectCase{"none", {}, "", ""},
        DetectCase{"rsa_only", {{"id_rsa", "k"}, {"id_rsa.pub", kRSA + "\n"}}, "rsa", kRSA},
        DetectCase{"ed25519_first",
                   {{"id_ecdsa", "k"},
                    {"id_ecdsa.pub", kECDSA},
                    {"id_ed25519", "k"},
                    {"id_ed25519.pub", "  " + kEd25519 + "\r\n"},
                    {"id_rsa", "k"},
                    {"id_rsa.pub", kRSA}},
                   "ed25519",
                   kEd25519},
        DetectCase{
            "ed25519_without_public_half", {{"id_ed25519", "k"}, {"id_rsa", "k"}, {"id_rsa.pub", kRSA}}, "rsa", kRSA},
        DetectCase{"public_half_alone",
                   {{"id_ed25519.pub", kEd25519}, {"id_ecdsa", "k"}, {"id_ecdsa.pub", kECDSA}},
                   "ecdsa",
                   kECDSA},
        DetectCase{"empty_public_file",
                   {{"id_ed25519", "k"}, {"id_ed25519.pub", " \n"}, {"id_ecdsa", "k"}, {"id_ecdsa.pub", kECDSA}},
                   "ecdsa",
                   kECDSA},
        DetectCase{"public_file_not_a_key",
                   {{"id_ed25519", "k"},
                    {"id_ed25519.pub", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE=\n"},
                    {"id_rsa", "k"},
                    {"id_rsa.pub", "ssh-rsa not!base64 x"}},
                   "",
                   ""},
        DetectCase{
            "blob_of_another_type", {{"id_ed25519", "k"}, {"id_ed25519.pub", "ssh-ed25519" + kRSA.substr(7)}}, "", ""},
        DetectCase{"two_keys_in_one_file", {{"id_rsa", "k"}, {"id_rsa.pub", kRSA + "\n" + kRSA + "\n"}}, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(DetectUserKey, PublicFileThatIsAFolderIsSkipped) {
  TempHome home;
  home.write(".ssh/id_ed25519", "k");
  std::filesystem::create_directories(home.path() / ".ssh" / "id_ed25519.pub");
  home.write(".ssh/id_rsa", "k");
  home.write(".ssh/id_rsa.pub", kRSA);
  auto got = DetectUserKey(home.path());
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->KeyType, "rsa");
}

struct FakeKeygen {
  std::vector<std::vector<std::string>> calls;
  Result<int> status = 0;
  std::string writes = kEd25519 + "\n";
  KeygenRunner runner() {
    return [this](const std::vector<std::string>& argv) -> Result<int> {
      calls.push_back(argv);
      if (status && *status == 0 && !writes.empty()) {
        const std::string priv = argv[argv.size() - 5];
        std::ofstream(priv) << "private";
        std::ofstream(priv + ".pub") << writes;
      }
      return status;
    };
  }
};

TEST(GenerateKey, Ed25519ArgumentsAndResult) {
  TempHome home;
  FakeKeygen fake;
  auto got = GenerateKey("ed25519", home.path() / "deeper", fake.runner());
  ASSERT_TRUE(got) << got.error().what();
  const std::string priv = (home.path() / "deeper" / ".ssh" / "id_ed25519").string();
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0],
            (std::vector<std::string>{"ssh-keygen", "-t", "ed25519", "-f", priv, "-N", "", "-C", "tarnwig"}));
  EXPECT_EQ(got->PrivateKeyPath, priv);
  EXPECT_EQ(got->PublicKeyPath, priv + ".pub");
  EXPECT_EQ(got->PublicKey, kEd25519);
  EXPECT_EQ(got->KeyType, "ed25519");

  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "deeper" / ".ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(GenerateKey, OtherKindsMakeRSA) {
  TempHome home;
  FakeKeygen fake;
  fake.writes = kRSA;
  auto got = GenerateKey("ED25519", home.path(), fake.runner());
  ASSERT_TRUE(got) << got.error().what();
  const std::string priv = (home.path() / ".ssh" / "id_rsa").string();
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0],
            (std::vector<std::string>{"ssh-keygen", "-t", "rsa", "-b", "4096", "-f", priv, "-N", "", "-C", "tarnwig"}));
  EXPECT_EQ(got->KeyType, "ED25519");  // the kind as asked
  EXPECT_EQ(got->PublicKey, kRSA);
}

TEST(GenerateKey, Failures) {
  struct Case {
    std::string name;
    Result<int> status;
    std::string writes;
    std::string want;  // start of the error text
  };
  for (const auto& c : std::vector<Case>{
           {"exit_status", 1, kEd25519, "ssh-keygen failed: exit status 1"},
           {"cannot_start", platform::Fail("executable file not found: ssh-keygen"), kEd25519,
            "ssh-keygen failed: executable file not found: ssh-keygen"},
           {"no_public_file", 0, "", "open "},
       }) {
    TempHome home;
    FakeKeygen fake;
    fake.status = c.status;
    fake.writes = c.writes;
    auto got = GenerateKey("ed25519", home.path(), fake.runner());
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().what().starts_with(c.want)) << c.name << ": " << got.error().what();
  }

  TempHome blocked;
  blocked.write(".ssh", "a file where the folder should be");
  FakeKeygen fake;
  auto got = GenerateKey("ed25519", blocked.path(), fake.runner());
  ASSERT_FALSE(got);
  EXPECT_TRUE(fake.calls.empty());
}

TEST(GenerateKey, RealToolCreatesAPairAndNeverOverwrites) {
  if (!platform::LookPath("ssh-keygen")) GTEST_SKIP() << "ssh-keygen not installed";
  TempHome home;
  auto first = GenerateKey("ed25519", home.path(), RunKeygenOnConsole);
  ASSERT_TRUE(first) << first.error().what();
  EXPECT_TRUE(first->PublicKey.starts_with("ssh-ed25519 ")) << first->PublicKey;
  EXPECT_TRUE(first->PublicKey.ends_with(" tarnwig")) << first->PublicKey;
  auto detected = DetectUserKey(home.path());
  ASSERT_TRUE(detected) << detected.error().what();
  EXPECT_EQ(detected->PublicKey, first->PublicKey);

  // Asked whether to overwrite, the tool reads end of input and declines.
  const std::string before = ReadFileText(first->PrivateKeyPath);
  auto second = GenerateKey("ed25519", home.path(), RunKeygenOnConsole);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().what().starts_with("ssh-keygen failed: ")) << second.error().what();
  EXPECT_EQ(ReadFileText(first->PrivateKeyPath), before);
}

TEST(PublicKeyTest, NormalFormAndFingerprint) {
  // ssh-keygen -lf: SHA256:LxYDcYs/jHO0UTjEjAMcoNXlbXEomaLD/GbS+IncJrA
  const char* key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIIWkmjvrdnq8AFNACKBUdEUUjPrt2jPbc+SMRs89mWtF test";
  EXPECT_EQ(PublicKeyFingerprintHex(key), "2f1603718b3f8c73b45138c48c031ca0d5e56d712899a2c3fc66d2f889dc26b0");
  EXPECT_EQ(PublicKeyFingerprintHex("garbage"), "");
  EXPECT_EQ(PublicKeyFingerprintHex("ssh-ed25519 !!!notbase64"), "");
  EXPECT_EQ(NormalizePublicKey(" ssh-ed25519   AAAA  a comment\n"), "ssh-ed25519 AAAA");
  EXPECT_EQ(NormalizePublicKey("ssh-ed25519"), "");
}

}  // namespace
}  // namespace tarnwig::ssh
