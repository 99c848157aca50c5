#include "internal/cloud/provider.hpp"

#include <cctype>
#include <iostream>
#include <string>

#include "internal/platform/strings.hpp"
#include "internal/platform/browser.hpp"
#include "internal/platform/terminal.hpp"

namespace tarnwig::cloud {
namespace {

class StdConsole : public Console {
 public:
  void Print(std::string_view text) override { std::cout << text << std::flush; }
  std::string ReadLine() override {
    std::string line;
    if (!std::getline(std::cin, line)) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::string ReadSecret() override {
    std::cout << std::flush;
    return platform::ReadSecretLine();
  }
  Result<platform::RunResult> Run(const platform::RunOptions& options) override { return platform::Run(options); }
  Result<int> RunInteractive(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& extraEnv) override {
    std::cout << std::flush;
    return platform::RunInteractive(argv, extraEnv);
  }
  void OpenBrowser(const std::string& url) override { platform::OpenBrowser(url); }
};

}  // namespace

Console& RealConsole() {
  // Never destroyed: adapters hold it until the process ends.
  static Console* console = new StdConsole;
  return *console;
}

std::string inferOSFamilyFromLabel(std::string_view label) {
  std::string l = platform::Lower(platform::Trim(label));
  if (l.find("windows") != std::string::npos) return "windows";
  for (const char* bsd : {"freebsd", "openbsd", "netbsd"}) {
    if (l.find(bsd) != std::string::npos) return "bsd";
  }
  return "linux";
}

}  // namespace tarnwig::cloud
