#include "internal/cloud/kept_answer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tarnwig::cloud {
namespace {

using namespace std::chrono_literals;

// A fresh call takes a kept list only when it is seconds old and was read after the last
// change through its tool and the last fresh ask; an ordinary call goes by its age alone.
TEST(KeptAnswerTest, AFreshCallTakesOnlyWhatWasReadAfterTheLastChangeOrFreshAsk) {
  enum class Then { Nothing, FreshAsk, ChangeOfTheTool, ChangeOfAnotherTool };
  struct Case {
    const char* name;
    Then then;
    std::chrono::seconds later;
    bool fresh, normal;  // whether each kind of call gets the kept list
  };
  const Case cases[] = {
      {"just read", Then::Nothing, 1s, true, true},
      {"a fresh ask since", Then::FreshAsk, 1s, false, true},
      {"a change through its tool since", Then::ChangeOfTheTool, 1s, false, true},
      {"a change through another tool", Then::ChangeOfAnotherTool, 1s, true, true},
      {"older than a fresh fetch", Then::Nothing, 10s, false, true},
      {"older than its age", Then::Nothing, 3600s, false, false},
  };
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptAnswer<std::string> kept(1h);
    kept.Keep("list", t0, BeginRunMark());
    switch (c.then) {
      case Then::Nothing: break;
      case Then::FreshAsk: AskFresh(); break;
      case Then::ChangeOfTheTool: NoteToolChange("tool-a"); break;
      case Then::ChangeOfAnotherTool: NoteToolChange("tool-b"); break;
    }
    EXPECT_EQ(kept.GetFresh(t0 + c.later, "tool-a") != nullptr, c.fresh);
    EXPECT_EQ(kept.Get(t0 + c.later) != nullptr, c.normal);
  }
}

}  // namespace
}  // namespace tarnwig::cloud
