// One run of a provider tool through the process runner, shaped as a runner's answer.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/cloud/provider.hpp"

namespace tarnwig::cloud {

struct ToolRun {
  platform::RunResult result;  // what the child did (empty when it never started; a
                               // successful Stdout run has handed `out` to the answer)
  CommandOutput answer;
};

enum class ToolOutput { Stdout, Combined };

// How one provider tool is run.
struct ToolSpec {
  std::string tool;
  ToolOutput output = ToolOutput::Stdout;  // what answer.output holds
  bool outputInError = true;               // the combined output follows the process error (and output stays empty)
  std::vector<std::pair<std::string, std::string>> env;          // added to the child's environment
  std::chrono::milliseconds timeout = std::chrono::minutes(10);  // then the child is killed
};

// Runs `spec.tool args...` with empty stdin. answer.output is stdout or both streams; on
// failure the error is the process error, followed by ": " and the combined output when
// outputInError (trailing line ends dropped), else the output is kept.
ToolRun RunTool(const ToolSpec& spec, const std::vector<std::string>& args);

}  // namespace tarnwig::cloud
