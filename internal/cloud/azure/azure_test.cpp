#include "internal/cloud/azure/azure.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

// Standard output alone; the exit error with what the tool said.
TEST(AzureRunnerTest, OutputAndErrorOfTheTool) {
  auto got = testkit::RunAgainstStandIn<RealCommandRunner>("az");
  ASSERT_TRUE(got.good.ok()) << got.good.error->what();
  EXPECT_EQ(got.good.output, "out a b\n");
  ASSERT_FALSE(got.bad.ok());
  EXPECT_EQ(got.bad.error->what(), "exit status 3: boom");
  EXPECT_EQ(got.bad.output, "");
}

// Until the operations are built the adapter reports itself signed out and every
// operation that reaches the provider fails as not supported, running nothing.
TEST(AzureStubTest, NotSignedInAndOperationsNotSupported) {
  auto runner = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
  testkit::ScriptedConsole console;
  AzureProvider p(nullptr, runner, console);
  EXPECT_FALSE(p.IsAuthenticated());
  EXPECT_TRUE(p.Authenticate().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListBoxes("sub").error().Is(kNotSupported));
  EXPECT_TRUE(p.DeleteBox("n", "rg").error().Is(kNotSupported));
  EXPECT_TRUE(p.GetRegions().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListOffers("westeurope").error().Is(kNotSupported));
  EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace tarnwig::cloud
