#include "internal/cloud/aws/aws.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

// Standard output and error together; the bare exit error, the output kept; no pager, no prompt.
TEST(AWSRunnerTest, OutputAndErrorOfTheTool) {
  auto got = testkit::RunAgainstStandIn<RealAWSRunner>("aws", "out $* pager=[${AWS_PAGER-unset}] prompt=[$AWS_CLI_AUTO_PROMPT]");
  ASSERT_TRUE(got.good.ok()) << got.good.error->what();
  EXPECT_EQ(got.good.output, "out a b pager=[] prompt=[off]\nerr\n");
  ASSERT_FALSE(got.bad.ok());
  EXPECT_EQ(got.bad.error->what(), "exit status 3");
  EXPECT_EQ(got.bad.output, "boom\n");
}

// Until the operations are built the adapter reports itself signed out and every
// operation that reaches the provider fails as not supported, running nothing.
TEST(AWSStubTest, NotSignedInAndOperationsNotSupported) {
  auto runner = std::make_shared<testkit::ScriptedRunner<AWSCommandRunner>>();
  testkit::ScriptedConsole console;
  AWSProvider p(nullptr, runner, console);
  EXPECT_FALSE(p.IsAuthenticated());
  EXPECT_TRUE(p.Authenticate().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListBoxes().error().Is(kNotSupported));
  EXPECT_TRUE(p.DeleteBoxByID("i-1", "z").error().Is(kNotSupported));
  EXPECT_TRUE(p.GetRegions().error().Is(kNotSupported));
  EXPECT_TRUE(p.ListOffers("us-east-1").error().Is(kNotSupported));
  EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace tarnwig::cloud
