#include "internal/cloud/vultr/vultr.hpp"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

// The real runner against a stand-in `vultr-cli`: output choice and error form.
TEST(VultrRunnerTest, OutputAndErrorOfTheTool) {
  testkit::ScriptToolOnPath tool("vultr-cli", R"(if [ "$1" = fail ]; then echo boom >&2; exit 3; fi
echo "out $*"
echo err >&2
)");
  RealVultrCommandRunner r;
  CommandOutput good = r.Run({"a", "b"});
  ASSERT_TRUE(good.ok()) << good.error->what();
  EXPECT_EQ(good.output, "out a b\nerr\n");
  CommandOutput bad = r.Run({"fail"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->what(), "exit status 3: boom");
  EXPECT_EQ(bad.output, "");
}

// Until the operations are built the adapter reports itself signed out and every
// operation that reaches the provider fails as not supported, running nothing.
TEST(VultrStubTest, NotSignedInAndOperationsNotSupported) {
  auto runner = std::make_shared<testkit::ScriptedRunner<VultrCommandRunner>>();
  testkit::ScriptedConsole console;
  VultrProvider p(nullptr, runner, console);
  EXPECT_FALSE(p.IsAuthenticated());
  const std::function<Error()> ops[] = {
      [&] { return p.Authenticate().error(); },
      [&] { return p.ListBoxes().error(); },
      [&] { return p.DeleteBox("n", "id").error(); },
      [&] { return p.GetRegions().error(); },
      [&] { return p.ListOffers("ewr").error(); },
  };
  for (const auto& op : ops) EXPECT_TRUE(op().Is(kNotSupported)) << op().what();
  EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace tarnwig::cloud
