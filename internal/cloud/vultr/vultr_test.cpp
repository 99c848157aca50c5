#include "internal/cloud/vultr/vultr.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

// Standard output and error together; the exit error followed by the output, which is dropped.
TEST(VultrRunnerTest, OutputAndErrorOfTheTool) {
  auto got = testkit::RunAgainstStandIn<RealVultrCommandRunner>("vultr-cli");
  ASSERT_TRUE(got.good.ok()) << got.good.error->what();
  EXPECT_EQ(got.good.output, "out a b\nerr\n");
  ASSERT_FALSE(got.bad.ok());
  EXPECT_EQ(got.bad.error->what(), "exit status 3: boom");
  EXPECT_EQ(got.bad.output, "");
}

// Until the operations are built the adapter reports itself signed out and every
// operation that reaches the provider fails as not supported, running nothing.
TEST(VultrStubTest, NotSignedInAndOperationsNotSupported) {
  auto runner = std::make_shared<testkit::ScriptedRunner<VultrCommandRunner>>();
  testkit::ScriptedConsole console;
  VultrProvider p(nullptr, runner, console);
  EXPECT_FALSE(p.IsAuthenticated());
  EXPECT_TRUE(p.Authenticate().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListBoxes().error().Is(kNotSupported));
  EXPECT_TRUE(p.DeleteBox("n", "id").error().Is(kNotSupported));
  EXPECT_TRUE(p.GetRegions().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListOffers("ewr").error().Is(kNotSupported));
  EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace tarnwig::cloud
