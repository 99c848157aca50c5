// The loopback fakes of the providers' APIs in the shared harness folder, for benchmarks
// that run the real tools: one cloud's fake started by its env script with a fixture of n
// boxes, and the environment that points the tool at it. The fake's server is stopped by
// its PID when the object goes. Benchmarks skip when the folder is absent (a fresh clone
// has none); TARNWIG_HARNESS names another folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwig::bench {

namespace fs = std::filesystem;

inline fs::path HarnessDir() {
  const char* dir = std::getenv("TARNWIG_HARNESS");
  return dir && *dir ? fs::path(dir) : fs::path("/work/shared/harness");
}

inline bool HarnessPresent() { return fs::exists(HarnessDir() / "README.md"); }

// The fixture of `cloud` with n boxes made from the two of the basic fixture, each with an
// ID and a name of its own.
inline fs::path HarnessFixture(const std::string& cloud, int n, const fs::path& into) {
  static const std::map<std::string, std::string> folder = {
      {"aws", "aws"}, {"azure", "azure"}, {"gcp", "gcp"}, {"hetzner", "hetzner"}, {"vultr", "vultr"}};
  std::ifstream in(HarnessDir() / folder.at(cloud) / "fixture-basic.json");
  nlohmann::json j = nlohmann::json::parse(in);
  const char* listKey = cloud == "hetzner" ? "servers" : cloud == "azure" ? "vms" : "instances";
  nlohmann::json base = j[listKey], list = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json b = base[static_cast<std::size_t>(i % 2)];
    const std::string name = "box-" + std::to_string(i);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%017x", 0x1000 + i);
    if (cloud == "vultr") {
      char id[64];
      std::snprintf(id, sizeof id, "cb676a46-66fd-4dfb-b839-%012d", i);
      b["id"] = id;
      b["label"] = b["hostname"] = name;
    } else if (cloud == "aws") {
      b["InstanceId"] = std::string("i-") + hex;
      b["ReservationId"] = std::string("r-") + hex;
      b["Tags"][0]["Value"] = name;
    } else if (cloud == "gcp") {
      b["name"] = name;
    } else if (cloud == "hetzner") {
      b["id"] = 58200000 + i;
      b["name"] = name;
      b["public_net"]["ipv4"]["id"] = 81300000 + 2 * i;
      b["public_net"]["ipv6"]["id"] = 81300001 + 2 * i;
    } else {
      b["name"] = name;
    }
    list.push_back(std::move(b));
  }
  j[listKey] = std::move(list);
  fs::path out = into / (cloud + "-" + std::to_string(n) + ".json");
  std::ofstream(out) << j.dump();
  return out;
}

// One cloud's fake, running; env is what its script exported (PATH and HOME included).
class HarnessCloud {
 public:
  // Starts the fake of `cloud` over `fixture`; ok() is false when that failed (why() says).
  HarnessCloud(const std::string& cloud, const fs::path& fixture, const fs::path& scratch) {
    const fs::path dir = HarnessDir();
    std::string script;
    if (cloud == "aws") script = "source '" + (dir / "aws/aws-env.sh").string() + "' '" + fixture.string() + "'";
    if (cloud == "gcp") {
      script = "source '" + (dir / "gcp/gcloud-env.sh").string() + "' '" + fixture.string() + "' && gce_fake_sign_in";
    }
    if (cloud == "hetzner")
      script = "source '" + (dir / "hetzner/hcloud-env.sh").string() + "' '" + fixture.string() + "'";
    if (cloud == "vultr") {
      script = "source '" + (dir / "vultr/vultr-env.sh").string() + "' '" + fixture.string() +
               "' && export VULTR_API_KEY=$VULTR_FAKE_KEY PATH=$VULTR_FAKE_BIN:$PATH";
    }
    if (cloud == "azure") {
      script = "export AZ_FAKE_FIXTURE='" + fixture.string() + "' AZ_FAKE_QUICK_LOGIN=1 && . '" +
               (dir / "azure/az-env.sh").string() + "'";
    }
    const fs::path envFile = scratch / (cloud + ".env"), errFile = scratch / (cloud + ".err"),
                   scriptFile = scratch / (cloud + ".sh");
    std::ofstream(scriptFile) << "{ " << script << "; } >'" << errFile.string() << "' 2>&1 && env -0 >'"
                              << envFile.string() << "'\n";
    const std::string cmd = "bash '" + scriptFile.string() + "' </dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::ifstream err(errFile);
      std::stringstream s;
      s << err.rdbuf();
      why_ = cloud + ": the harness did not start: " + s.str();
    }
    std::ifstream in(envFile, std::ios::binary);
    for (std::string kv; std::getline(in, kv, '\0');) {
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const char* pid : {"AWS_FAKE_PID", "GCE_FAKE_PID", "HCLOUD_FAKE_PID", "AZ_FAKE_PID"}) {
      if (auto it = env.find(pid); it != env.end()) server_ = static_cast<pid_t>(std::atoll(it->second.c_str()));
    }
    for (const char* d : {"AWS_FAKE_DIR", "GCE_FAKE_DIR", "HCLOUD_FAKE_DIR", "AZ_FAKE_DIR", "VULTR_FAKE_DIR"}) {
      if (auto it = env.find(d); it != env.end()) dir_ = it->second;
    }
  }
  ~HarnessCloud() {
    if (server_ > 0) ::kill(server_, SIGTERM);
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  HarnessCloud(const HarnessCloud&) = delete;
  HarnessCloud& operator=(const HarnessCloud&) = delete;

  bool ok() const { return why_.empty() && !env.empty(); }
  const std::string& why() const { return why_; }
  // Puts the exported environment into this process.
  void Apply() const {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  }

  std::map<std::string, std::string> env;

 private:
  pid_t server_ = -1;
  std::string dir_, why_;
};

}  // namespace tarnwig::bench
