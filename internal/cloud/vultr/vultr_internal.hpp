// What the Vultr adapter's source files share: the log line and the paged list reader.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cloud/provider_log.hpp"
#include "internal/cloud/provider.hpp"
#include "internal/cloud/vultr/vultr_parse.hpp"
#include "internal/platform/process.hpp"

namespace tarnwig::cloud::vultr {

inline void Log(std::string_view text) { ProviderLog("VULTR", text); }

// The plan list: every region's plans with their prices.
inline const std::vector<std::string> kPlanList = {"plans", "list", "--output", "json"};

// The largest page the tool gives.
inline constexpr std::size_t kPageRows = 500;

// The arguments of a list's first page.
inline std::vector<std::string> FirstPage(std::vector<std::string> args) {
  args.insert(args.end(), {"--per-page", std::to_string(kPageRows)});
  return args;
}

// Every page of a list: `args --per-page 500`, then `--cursor <next>` until the cursor is
// empty or comes back. readPage reads a page's text and gives its cursor. listFail /
// parseFail wrap the runner's and the reader's errors. first, when given, answers the first
// page (a run begun earlier with FirstPage(args)).
template <class ReadPage>
[[nodiscard]] Status WalkPages(CommandRunner& runner, std::vector<std::string> args, ReadPage&& readPage,
                               const char* listFail, const char* parseFail, std::function<CommandOutput()> first = {}) {
  args = FirstPage(std::move(args));
  std::set<std::string> seen;
  std::string cursor;
  for (;;) {
    std::vector<std::string> call = args;
    if (!cursor.empty()) call.insert(call.end(), {"--cursor", cursor});
    CommandOutput r = first ? std::exchange(first, nullptr)() : runner.Run(call);
    if (!r.ok()) return Wrapped(listFail, *r.error);
    Result<std::string> next = readPage(std::string_view(r.output));
    platform::RecycleOutput(std::move(r.output));  // a long page's room serves the next answer
    if (!next) return Wrapped(parseFail, next.error());
    if (next->empty() || !seen.insert(*next).second) return {};
    cursor = std::move(*next);
  }
}

// Every page's items, as WalkPages reads them with parse.
template <class T>
[[nodiscard]] Result<std::vector<T>> ListAll(CommandRunner& runner, std::vector<std::string> args,
                                             Result<Page<T>> (*parse)(std::string_view), const char* listFail,
                                             const char* parseFail, std::function<CommandOutput()> first = {}) {
  std::vector<T> all;
  auto read = [&](std::string_view text) -> Result<std::string> {
    auto page = parse(text);
    if (!page) return Fail(page.error());
    if (all.empty()) {
      all = std::move(page->items);
    } else {
      all.insert(all.end(), std::make_move_iterator(page->items.begin()), std::make_move_iterator(page->items.end()));
    }
    return std::move(page->next);
  };
  if (auto walked = WalkPages(runner, std::move(args), read, listFail, parseFail, std::move(first)); !walked) {
    return Fail(walked.error());
  }
  return all;
}

}  // namespace tarnwig::cloud::vultr
