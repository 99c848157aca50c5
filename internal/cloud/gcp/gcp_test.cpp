#include "internal/cloud/gcp/gcp.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

// Standard output alone; the bare exit error.
TEST(GCPRunnerTest, OutputAndErrorOfTheTool) {
  auto got = testkit::RunAgainstStandIn<RealGcloudRunner>("gcloud");
  ASSERT_TRUE(got.good.ok()) << got.good.error->what();
  EXPECT_EQ(got.good.output, "out a b\n");
  ASSERT_FALSE(got.bad.ok());
  EXPECT_EQ(got.bad.error->what(), "exit status 3");
  EXPECT_EQ(got.bad.output, "");
}

// Until the operations are built the adapter reports itself signed out and every
// operation that reaches the provider fails as not supported, running nothing.
TEST(GCPStubTest, NotSignedInAndOperationsNotSupported) {
  auto runner = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
  testkit::ScriptedConsole console;
  GCPProvider p(nullptr, runner, console);
  EXPECT_FALSE(p.IsAuthenticated());
  EXPECT_TRUE(p.Authenticate().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListBoxes("proj").error().Is(kNotSupported));
  EXPECT_TRUE(p.DeleteBox("n", "zone").error().Is(kNotSupported));
  EXPECT_TRUE(p.GetRegions().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListOffers("us-central1").error().Is(kNotSupported));
  EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace tarnwig::cloud
