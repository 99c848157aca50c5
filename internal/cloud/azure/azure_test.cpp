#include "internal/cloud/azure/azure.hpp"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

// The real runner against a stand-in `az`: output choice and error form.
TEST(AzureRunnerTest, OutputAndErrorOfTheTool) {
  testkit::ScriptToolOnPath tool("az", R"(if [ "$1" = fail ]; then echo boom >&2; exit 3; fi
echo "out $*"
echo err >&2
)");
  RealCommandRunner r;
  CommandOutput good = r.Run({"a", "b"});
  ASSERT_TRUE(good.ok()) << good.error->what();
  EXPECT_EQ(good.output, "out a b\n");
  CommandOutput bad = r.Run({"fail"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->what(), "exit status 3: boom");
  EXPECT_EQ(bad.output, "");
}

// Until the operations are built the adapter reports itself signed out and every
// operation that reaches the provider fails as not supported, running nothing.
TEST(AzureStubTest, NotSignedInAndOperationsNotSupported) {
  auto runner = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
  testkit::ScriptedConsole console;
  AzureProvider p(nullptr, runner, console);
  EXPECT_FALSE(p.IsAuthenticated());
  const std::function<Error()> ops[] = {
      [&] { return p.Authenticate().error(); },
      [&] { return p.ListBoxes("sub").error(); },
      [&] { return p.DeleteBox("n", "rg").error(); },
      [&] { return p.GetRegions().error(); },
      [&] { return p.ListOffers("westeurope").error(); },
  };
  for (const auto& op : ops) EXPECT_TRUE(op().Is(kNotSupported)) << op().what();
  EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace tarnwig::cloud
