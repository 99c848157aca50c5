#include "internal/cloud/tool_run.hpp"

#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {

ToolRun RunTool(const ToolSpec& spec, const std::vector<std::string>& args) {
  const ToolOutput output = spec.output;
  const bool outputInError = spec.outputInError;
  platform::RunOptions o;
  o.argv.reserve(args.size() + 1);
  o.argv.push_back(spec.tool);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.extraEnv = spec.env;
  o.timeout = spec.timeout;
  ToolRun run;
  auto r = platform::Run(o);
  if (!r) {
    run.answer.error = r.error();
    return run;
  }
  run.result = std::move(*r);
  // The answer takes the one copy of a large listing; the error needs the combined text.
  auto take = [&] { return output == ToolOutput::Stdout ? std::move(run.result.out) : run.result.combined(); };
  if (run.result.ok()) {
    run.answer.output = take();
    return run;
  }
  Error e = platform::ExitError(run.result);
  if (outputInError) {
    std::string all = run.result.combined();
    std::string_view text = all;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    e = Error(e.what() + ": " + std::string(text), e.code());
  }
  run.answer.error = std::move(e);
  if (!outputInError) run.answer.output = output == ToolOutput::Stdout ? run.result.out : run.result.combined();
  return run;
}

}  // namespace tarnwig::cloud
