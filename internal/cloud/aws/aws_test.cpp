#include "internal/cloud/aws/aws.hpp"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "internal/cloud/testing.hpp"

namespace tarnwig::cloud {
namespace {

// The real runner against a stand-in `aws`: output choice and error form.
TEST(AWSRunnerTest, OutputAndErrorOfTheTool) {
  testkit::ScriptToolOnPath tool("aws", R"(if [ "$1" = fail ]; then echo boom >&2; exit 3; fi
echo "out $* pager=[${AWS_PAGER-unset}] prompt=[$AWS_CLI_AUTO_PROMPT]"
echo err >&2
)");
  RealAWSRunner r;
  CommandOutput good = r.Run({"a", "b"});
  ASSERT_TRUE(good.ok()) << good.error->what();
  EXPECT_EQ(good.output, "out a b pager=[] prompt=[off]\nerr\n");
  CommandOutput bad = r.Run({"fail"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->what(), "exit status 3");
  EXPECT_EQ(bad.output, "boom\n");
}

// Until the operations are built the adapter reports itself signed out and every
// operation that reaches the provider fails as not supported, running nothing.
TEST(AWSStubTest, NotSignedInAndOperationsNotSupported) {
  auto runner = std::make_shared<testkit::ScriptedRunner<AWSCommandRunner>>();
  testkit::ScriptedConsole console;
  AWSProvider p(nullptr, runner, console);
  EXPECT_FALSE(p.IsAuthenticated());
  const std::function<Error()> ops[] = {
      [&] { return p.Authenticate().error(); },
      [&] { return p.ListBoxes().error(); },
      [&] { return p.DeleteBoxByID("i-1", "z").error(); },
      [&] { return p.GetRegions().error(); },
      [&] { return p.ListOffers("us-east-1").error(); },
  };
  for (const auto& op : ops) EXPECT_TRUE(op().Is(kNotSupported)) << op().what();
  EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace tarnwig::cloud
