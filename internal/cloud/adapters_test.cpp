#include "internal/cloud/adapters.hpp"

#include <gtest/gtest.h>

#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/hetzner/hetzner.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

models::Box box(const char* cloud, const char* name, const char* id, const char* group) {
  models::Box b;
  b.Cloud = cloud;
  b.Name = name;
  b.ID = id;
  b.ResourceGroup = group;
  return b;
}

TEST(BoxCallArgsTest, EachCloudGetsItsOwnArguments) {
  struct Case {
    models::Box box;
    BoxCallArgs want;
  } cases[] = {
      {box("azure", "web", "/subscriptions/s/vm/web", "my-rg"), {"web", "my-rg"}},
      {box("azure", "web", "/subscriptions/s/vm/web", ""), {"web", "tarnwig-rg"}},
      {box("gcp", "web", "1234567", "europe-west4-a"), {"web", "europe-west4-a"}},
      {box("hetzner", "web", "101", "ignored"), {"web", ""}},
      {box("aws", "web", "i-0abc", "us-east-1a"), {"i-0abc", "us-east-1a"}},
      {box("vultr", "web", "cb676a46-66fd", ""), {"web", "cb676a46-66fd"}},
      {box("elsewhere", "web", "7", "g"), {"web", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(BoxCallArgsFor(c.box), c.want) << c.box.Cloud;
}

TEST(BindTest, AbsentAdaptersAreLeftOutInProbeOrder) {
  Adapters a;
  a.hetzner = std::make_shared<HetznerProvider>(nullptr, nullptr);
  a.azure = std::make_shared<AzureProvider>(nullptr, nullptr);
  Bindings b = Bind(a);
  ASSERT_EQ(b.InOrder().size(), 2u);
  EXPECT_EQ(b.InOrder()[0]->Cloud(), "azure");
  EXPECT_EQ(b.InOrder()[1]->Cloud(), "hetzner");
  EXPECT_EQ(b.ForCloud("hetzner"), b.hetzner);
  EXPECT_EQ(b.ForCloud("gcp"), nullptr);
  EXPECT_FALSE(b.hetzner->CurrentSubscription().has_value());
  EXPECT_FALSE(b.hetzner->HasListOffersForImage());
  EXPECT_TRUE(b.azure->HasListOffersForImage());
}

// Succeeds at everything and records what it was asked.
class YesRunner : public CommandRunner {
 public:
  std::vector<std::string> calls;
  CommandOutput Run(const std::vector<std::string>& args) override {
    calls.push_back(platform::JoinArgs(args));
    return {"", std::nullopt};
  }
};

// The probes are the adapter's own sign-in check, so they can never disagree with it.
TEST(BindTest, AzureProbesAskTheAdapter) {
  auto runner = std::make_shared<YesRunner>();
  auto azure = std::make_shared<AzureProvider>(nullptr, runner);
  auto binding = Bind({.azure = azure}).azure;
  const bool signedIn = azure->IsAuthenticated();
  const auto asked = runner->calls.size();
  EXPECT_EQ(binding->SignedIn(), signedIn);
  EXPECT_EQ(binding->Usable(), signedIn);
  // The probes share the adapter's remembered answer.
  EXPECT_EQ(runner->calls.size(), asked);
}

// The delete does what the confirmation said: a box whose group the listing did not find
// marked loses only its VM; a marked one has the mark asked again before the group goes
// (here the answer shows none, so the VM alone). Listed names such as "app.eu" pass.
TEST(BindTest, AzureDeleteFollowsTheGroupMark) {
  models::Box unmarked = box("azure", "app.eu", "/subscriptions/s/vm/app.eu", "other-rg");
  models::Box marked = unmarked;
  marked.ResourceGroupMarked = true;
  EXPECT_FALSE(AzureDeletesGroup(unmarked));
  EXPECT_TRUE(AzureDeletesGroup(marked));
  struct Case {
    const char* name;
    models::Box box;
    std::vector<std::string> calls;
  } cases[] = {
      {"unmarked", unmarked, {"vm delete --resource-group other-rg --name app.eu --yes"}},
      {"marked", marked,
       {"group show --name other-rg --query tags -o json", "vm delete --resource-group other-rg --name app.eu --yes"}},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<YesRunner>();
    auto binding = Bind({.azure = std::make_shared<AzureProvider>(nullptr, runner)}).azure;
    ASSERT_TRUE(binding->Delete(c.box).has_value()) << c.name;
    ASSERT_TRUE(binding->PowerOff(c.box).has_value()) << c.name;
    std::vector<std::string> want = c.calls;
    want.push_back("vm stop --resource-group other-rg --name app.eu");
    EXPECT_EQ(runner->calls, want) << c.name;
  }
}

TEST(BindTest, HetznerBoxCallsUseTheName) {
  auto runner = std::make_shared<YesRunner>();
  auto binding = Bind({.hetzner = std::make_shared<HetznerProvider>(nullptr, runner)}).hetzner;
  models::Box b = box("hetzner", "web-1", "101", "");
  ASSERT_TRUE(binding->Delete(b).has_value());
  ASSERT_TRUE(binding->PowerOn(b).has_value());
  ASSERT_TRUE(binding->PowerOff(b).has_value());
  EXPECT_EQ(runner->calls, (std::vector<std::string>{"server delete web-1", "server poweron web-1",
                                                      "server poweroff web-1"}));
}

}  // namespace
}  // namespace tarnwig::cloud
