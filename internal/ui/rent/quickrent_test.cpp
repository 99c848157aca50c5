/*
 * Drives the quick-rent form through a test harness with fake Hetzner, Azure and Vultr providers
 * and checks what reaches them, the dashboard callbacks, the pages and the screen. Open wires
 * QuickRentDeps to recorders: addBox stores each placeholder and answers with a key of its own,
 * updateBox records key and state, onClose and onRented count calls, and presets come from a
 * mutex-guarded list a test may edit while the form is open. Tests hold a fake's call with Close,
 * wait with Until for it to be pending, release it with Open, then wait for every task with Settle
 * before they check results.
 */
#include "internal/ui/rent/quickrent.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/rent/rent_rules.hpp"
#include "internal/ui/rent/rent_testing.hpp"

namespace tarnwig::ui {
namespace {

using rent_testing::FakeRentProvider;
using rent_testing::Harness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only the cloud, SKU and region are set; the region's name is its ID with " name" appended, under
// the offer's cloud.
models::Offer offerOf(const std::string& cloud, const std::string& sku, const std::string& region) {
  models::Offer o;
  o.Cloud = cloud;
  o.ProviderSKU = sku;
  o.Region = models::Region{region, cloud, region + " name", "City", 1, 2};
  return o;
}

class QuickRentTest : public ::testing::Test {
 protected:
  // Opens the form through ShowQuickRent as the market does, then draws once so screen checks see
  // it before any task has settled.
  std::shared_ptr<QuickRent> Open(const models::Offer& offer) {
    QuickRentDeps d;
    d.app = &h.app;
    d.pages = h.pages;
    d.bindings = providers;
    // The dashboard may give the rental a key of its own: the result goes to that key.
    d.addBox = [this](const models::Box& b) {
      added.push_back(b);
      // The ID gets "#2" appended, so a placeholder "provisioning-web" comes back as key
      // "provisioning-web#2"; updates carrying that ID prove the result goes to addBox's key and
      // not to the placeholder's own.
      return BoxKey{b.Name, b.Cloud, b.ID + "#2"};
    };
    d.onRented = [this] { ++rented; };
    d.updateBox = [this](const BoxKey& k, const models::BoxState& s) { updates.push_back({k, s}); };
    d.onClose = [this] { ++closes; };
    d.tasks = h.tasks;
    // Copies the list under presetsMu, so a test inserting or erasing a preset never overlaps the
    // form reading it.
    d.presets = [this] {
      std::lock_guard l(presetsMu);
      return presets;
    };
    auto q = ShowQuickRent(d, offer);
    h.app.Draw();
    return q;
  }
  // Form items in the tests' use: 0 is NAME, 1 the image drop-down, 2 the set-up preset; the cast
  // yields null for an item of another kind.
  std::shared_ptr<tui::DropDown> drop(const QuickRent& q, int i) {
    return std::dynamic_pointer_cast<tui::DropDown>(q.form()->GetFormItem(i));
  }
  std::string current(const QuickRent& q, int i) { return drop(q, i)->GetCurrentOption().second; }
  // Every entry of a drop-down, read by choosing each as a user would, then the first
  // current one again.
  std::vector<std::string> entries(const QuickRent& q, int i) {
    auto d = drop(q, i);
    int keep = d->GetCurrentOption().first;
    std::vector<std::string> out;
    for (int k = 0; k < d->GetOptionCount(); ++k) {
      d->SetCurrentOption(k);
      out.push_back(d->GetCurrentOption().second);
    }
    // Puts the earlier choice back, so reading the entries does not change what a later Rent
    // sends.
    d->SetCurrentOption(keep);
    return out;
  }
  // Button 0 is RENT, button 1 Cancel.
  void Rent(const QuickRent& q) { h.Press(q.form()->GetButton(0)); }

  Harness h;
  std::shared_ptr<FakeRentProvider> hetzner = std::make_shared<FakeRentProvider>("hetzner");
  std::shared_ptr<FakeRentProvider> azure = std::make_shared<FakeRentProvider>("azure");
  std::shared_ptr<FakeRentProvider> vultr = std::make_shared<FakeRentProvider>("vultr");
  // The Bindings hold these three clouds only; an "aws" offer finds no adapter, which
  // CloudWithoutAdapterFailsTheCreation relies on.
  cloud::Bindings providers{azure, hetzner, vultr};
  std::mutex presetsMu;
  // Index 0 is "None" with no script; index 1, "Bee", is the one tests pick, by index or by name.
  std::vector<scripts::Preset> presets = {
      {"none", "None", "", "", {}, false},
      {"custom-b", "Bee", "", "\xEF\xBB\xBF#!/bin/bash\r\necho b\r\n", {}, true},
  };
  std::vector<models::Box> added;
  std::vector<std::pair<BoxKey, std::string>> updates;
  int closes = 0;
  int rented = 0;
};

TEST_F(QuickRentTest, FormShowsAloneWithTheOfferAndDefaults) {
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  EXPECT_THAT(h.Visible(), ElementsAre("market-rent"));
  EXPECT_TRUE(h.screen->Contains(" RENT cx22 from hetzner "));
  EXPECT_EQ(q->form()->GetFormItemByLabel("NAME") != nullptr, true);
  // The image drop-down starts on the default image and the preset drop-down on the first preset.
  EXPECT_EQ(current(*q, 1), "ubuntu-24.04");
  EXPECT_EQ(current(*q, 2), "None");
  EXPECT_EQ(q->form()->GetButton(0)->GetLabel(), "RENT");
  EXPECT_EQ(q->form()->GetButton(1)->GetLabel(), "Cancel");
  // Settle must succeed, so the image-list task Show started has finished before the fixture goes.
  ASSERT_TRUE(h.Settle());
}

TEST_F(QuickRentTest, ProviderImagesFollowTheOfferArchitecture) {
  struct Case {
    const char* what;
    std::string cloud, sku;
    Result<std::vector<std::string>> images;
    std::vector<std::string> want;
    std::string shown;
  };
  // Traces: cax11 keeps only the two ARM names, and since "ubuntu-24.04" is not among them the
  // first kept one shows; cx22 drops the ARM name and keeps the default; an ARM offer with no ARM
  // image, or a failed list, leaves the fixed four-entry list; Vultr's names pass unfiltered.
  const Case cases[] = {
      {"ARM offer keeps ARM images; the default is missing, so the first shows",
       "hetzner",
       "cax11",
       std::vector<std::string>{"debian-12", "ubuntu-24.04", "ubuntu-24.04-arm", "Debian-12-ARM"},
       {"ubuntu-24.04-arm", "Debian-12-ARM"},
       "ubuntu-24.04-arm"},
      {"x86 offer drops ARM images and keeps the default",
       "hetzner",
       "cx22",
       std::vector<std::string>{"debian-12", "ubuntu-24.04", "ubuntu-24.04-arm"},
       {"debian-12", "ubuntu-24.04"},
       "ubuntu-24.04"},
      {"ARM offer without ARM images keeps the fixed list",
       "hetzner",
       "cax11",
       std::vector<std::string>{"debian-12"},
       {"ubuntu-24.04", "ubuntu-22.04", "debian-12", "rocky-9"},
       "ubuntu-24.04"},
      {"a failed list keeps the fixed list",
       "hetzner",
       "cx22",
       platform::Fail("hcloud: exit status 1"),
       {"ubuntu-24.04", "ubuntu-22.04", "debian-12", "rocky-9"},
       "ubuntu-24.04"},
      {"Vultr keeps every name",
       "vultr",
       "vc2-1c-1gb",
       std::vector<std::string>{"Arch Linux", "Debian 12 x64"},
       {"Arch Linux", "Debian 12 x64"},
       "Arch Linux"},
  };
  for (const auto& c : cases) {
    // Every non-Vultr case is a Hetzner offer, so the Hetzner fake serves it.
    auto provider = c.cloud == "vultr" ? vultr : hetzner;
    provider->images = c.images;
    auto q = Open(offerOf(c.cloud, c.sku, "fsn1"));
    ASSERT_TRUE(h.Settle()) << c.what;
    EXPECT_EQ(current(*q, 1), c.shown) << c.what;
    EXPECT_EQ(entries(*q, 1), c.want) << c.what;
    // Each case closes its form before the next opens another on the same page name.
    q->Cancel();
  }
}

TEST_F(QuickRentTest, LateImageListKeepsTheUsersPick) {
  hetzner->images = std::vector<std::string>{"debian-12", "ubuntu-24.04"};
  // Holds the image-list call so the user can choose from the fixed list before the provider
  // answers.
  hetzner->Close("images");
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  ASSERT_TRUE(h.Until([&] { return hetzner->Waiting("images"); }));
  // Index 2 of the fixed list ubuntu-24.04, ubuntu-22.04, debian-12, rocky-9.
  drop(*q, 1)->SetCurrentOption(2);  // debian-12 of the fixed list
  hetzner->Open("images");
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*q, 1), "debian-12");
  Rent(*q);
  ASSERT_TRUE(h.Settle());
  // The fake records a check as "validate <image> <region>".
  EXPECT_THAT(hetzner->Calls(), Contains("validate debian-12 fsn1"));
}

TEST_F(QuickRentTest, RentAddsPlaceholderAndCreatesTheBox) {
  struct Case {
    std::string cloud, sku, group;
  };
  // Azure creates with group "rg-web"; Hetzner gets an empty group and a created ID "42", Azure an
  // empty ID.
  for (const auto& c : {Case{"azure", "Standard_B1s", "rg-web"}, Case{"hetzner", "cx22", ""}}) {
    added.clear();
    updates.clear();
    auto provider = c.cloud == "azure" ? azure : hetzner;
    provider->createdID = c.cloud == "hetzner" ? "42" : "";
    auto offer = offerOf(c.cloud, c.sku, "eu1");
    auto q = Open(offer);
    std::dynamic_pointer_cast<tui::InputField>(q->form()->GetFormItem(0))->SetText("web");
    // Index 1 is "Bee", so the creation carries its script.
    drop(*q, 2)->SetCurrentOption(1);
    Rent(*q);
    // The label changes at once on the press, before the check's task has run.
    EXPECT_EQ(q->form()->GetButton(0)->GetLabel(), "Validating...");
    ASSERT_TRUE(h.Settle());

    ASSERT_EQ(added.size(), 1u) << c.cloud;
    EXPECT_EQ(added[0], placeholderBox("web", c.cloud, offer.Region));
    EXPECT_EQ(closes > 0, true);
    EXPECT_FALSE(h.pages->HasPage("market-rent"));
    // The image sent is the first entry of the cloud's fixed list, as quickRentImages gives it.
    auto image = quickRentImages(c.cloud).front();
    // A create call is recorded as name|group|region|sku|image|.
    EXPECT_THAT(provider->Calls(), Contains("create web|" + c.group + "|eu1|" + c.sku + "|" + image + "|"));
    // The user's file keeps its BOM and CR LF; the box gets a script bash can run.
    EXPECT_EQ(provider->lastScript, "#!/bin/bash\necho b\n");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].first.id, "provisioning-web#2");
    EXPECT_EQ(updates[0].first.cloud, c.cloud);
    EXPECT_EQ(updates[0].first.createdID, provider->createdID);  // the box the create named, if it did
    EXPECT_EQ(updates[0].second, "running");
    EXPECT_TRUE(q->IsClosed());
    EXPECT_EQ(rented, 1);  // the cloud is listed after the create
    rented = 0;
  }
}

// Keys already waiting when the form opens (the rest of a line typed or pasted on the
// market) press nothing in it; a paste into NAME is text, its line end no Enter.
TEST_F(QuickRentTest, KeysTypedAheadPressNothingAndAPasteIsTheName) {
  using tui::Event;
  using tui::Key;
  // Queued before the form opens: three Tabs would move focus off NAME onto a button and the Enter
  // would press it.
  h.screen->InjectKeys({Event::Of(Key::Tab), Event::Of(Key::Tab), Event::Of(Key::Tab), Event::Of(Key::Enter)});
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  // Delivers the queued keys; the checks below show none of them pressed RENT.
  h.app.ReadInput();
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(q->form()->GetButton(0)->GetLabel(), "RENT");
  EXPECT_TRUE(added.empty());
  for (const auto& call : hetzner->Calls()) EXPECT_FALSE(call.starts_with("validate")) << call;

  auto name = std::dynamic_pointer_cast<tui::InputField>(q->form()->GetFormItem(0));
  ASSERT_EQ(h.app.GetFocus(), name);
  // The text is appended to the default "my-box"; its line end neither lands in the text nor moves
  // focus.
  h.app.Dispatch(Event::Pasted("-db\r\n"));
  EXPECT_EQ(name->GetText(), "my-box-db");
  EXPECT_EQ(h.app.GetFocus(), name);
  // The name holds no control the screen drops, so the one shown is the one sent.
  h.app.Dispatch(Event::Pasted("\u202E1"));
  h.app.Dispatch(Event::Char(U'\u2066'));
  EXPECT_EQ(name->GetText(), "my-box-db1");
}

TEST_F(QuickRentTest, TheShownPageKeepsTheFormAlive) {
  // The test keeps only a weak pointer, so the form lives only as long as something else holds it.
  std::weak_ptr<QuickRent> weak = Open(offerOf("hetzner", "cx22", "fsn1"));
  ASSERT_FALSE(weak.expired());  // nobody but the page holds it
  // Page layout the test relies on: item 1 of the root Flex is a band whose item 1 is the form.
  auto root = std::dynamic_pointer_cast<tui::Flex>(h.pages->GetPage("market-rent"));
  auto band = std::dynamic_pointer_cast<tui::Flex>(root->GetItem(1));
  auto form = std::dynamic_pointer_cast<tui::Form>(band->GetItem(1));
  ASSERT_TRUE(form);
  h.Press(form->GetButton(0));
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(hetzner->Count("create my-box|"), 1);
  // Once the creation has finished and the page is gone, nothing holds the form any more.
  EXPECT_TRUE(weak.expired());
}

TEST_F(QuickRentTest, NameIsReadWhenTheCheckPasses) {
  hetzner->Close("validate");
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  Rent(*q);
  ASSERT_TRUE(h.Until([&] { return hetzner->Waiting("validate"); }));
  // The name is changed while the check is pending; the creation must use this text, read when the
  // check passes.
  std::dynamic_pointer_cast<tui::InputField>(q->form()->GetFormItem(0))->SetText("renamed");
  hetzner->Open("validate");
  ASSERT_TRUE(h.Settle());
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].Name, "renamed");
  EXPECT_EQ(hetzner->Count("create renamed|"), 1);
}

TEST_F(QuickRentTest, ClosedFormDropsThePendingCheck) {
  // Cancel, and the application's Esc, which removes the page.
  for (bool byEsc : {false, true}) {
    hetzner->Close("validate");
    auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
    Rent(*q);
    ASSERT_TRUE(h.Until([&] { return hetzner->Waiting("validate"); }));
    if (byEsc) {
      // Removing the page directly, as Esc does, must close the form just as Cancel does.
      h.pages->RemovePage("market-rent");
    } else {
      h.Press(q->form()->GetButton(1));
    }
    EXPECT_TRUE(q->IsClosed());
    hetzner->Open("validate");
    ASSERT_TRUE(h.Settle());
    EXPECT_THAT(added, IsEmpty());
    EXPECT_EQ(hetzner->Count("create"), 0);
    // A check answered after closing shows no error page either.
    EXPECT_FALSE(h.pages->HasPage("preflight-error"));
  }
}

TEST_F(QuickRentTest, CancelDuringTheImageFetchIgnoresTheLateList) {
  hetzner->images = std::vector<std::string>{"debian-12"};
  hetzner->Close("images");
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  ASSERT_TRUE(h.Until([&] { return hetzner->Waiting("images"); }));
  q->Cancel();
  hetzner->Open("images");
  ASSERT_TRUE(h.Settle());
  // Four is the fixed list's length: the one-entry list that arrived after Cancel was not applied.
  EXPECT_EQ(drop(*q, 1)->GetOptionCount(), 4);
}

TEST_F(QuickRentTest, FailedCheckShowsTheReasonAndAllowsAnotherTry) {
  hetzner->validate = platform::Fail("image [foo] not found");
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  Rent(*q);
  ASSERT_TRUE(h.Settle());
  EXPECT_TRUE(h.pages->HasPage("preflight-error"));
  EXPECT_TRUE(h.screen->Contains("Image not available:"));
  EXPECT_TRUE(h.screen->Contains("image [foo] not found"));
  EXPECT_EQ(q->form()->GetButton(0)->GetLabel(), "RENT");
  EXPECT_FALSE(q->IsClosed());
  // Enter presses the error page's OK, removing it.
  h.app.Dispatch(tui::Event::Of(tui::Key::Enter));  // OK
  EXPECT_FALSE(h.pages->HasPage("preflight-error"));

  hetzner->validate = {};
  // Index 1 is ubuntu-22.04 of the fixed list; the second try must create with it.
  drop(*q, 1)->SetCurrentOption(1);
  Rent(*q);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(hetzner->Count("create my-box||fsn1|cx22|ubuntu-22.04|"), 1);
}

TEST_F(QuickRentTest, FailedCreationMarksThePlaceholderAndExplains) {
  hetzner->create = platform::Fail("server name is already used");
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  Rent(*q);
  ASSERT_TRUE(h.Settle());
  ASSERT_EQ(updates.size(), 1u);
  // The placeholder, under addBox's key, is marked unknown; onRented is still called so the list
  // is refreshed.
  EXPECT_EQ(updates[0].second, "unknown");
  EXPECT_EQ(updates[0].first.id, "provisioning-my-box#2");
  EXPECT_EQ(rented, 1);
  EXPECT_TRUE(h.pages->HasPage("error-modal"));
  EXPECT_TRUE(h.screen->Contains("Failed to create my-box:"));
  EXPECT_TRUE(h.screen->Contains("server name is already used"));
}

TEST_F(QuickRentTest, PresetIsTakenByIdentity) {
  auto q = Open(offerOf("hetzner", "cx22", "fsn1"));
  drop(*q, 2)->SetCurrentOption(1);  // "Bee"
  {
    // A file sorting before it appears while the form is open.
    std::lock_guard l(presetsMu);
    // Inserting before "Bee" shifts its index from 1 to 2; the script sent must still be Bee's.
    presets.insert(presets.begin() + 1, scripts::Preset{"custom-a", "Aye", "", "echo a\n", {22}, true});
  }
  Rent(*q);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(hetzner->lastScript, "#!/bin/bash\necho b\n");

  // Gone by the time of the press: no script at all rather than another one.
  auto q2 = Open(offerOf("hetzner", "cx22", "fsn1"));
  // The list is now None, Aye, Bee, so index 2 is Bee; erasing it leaves nothing with Bee's ID.
  drop(*q2, 2)->SetCurrentOption(2);  // "Bee" again
  {
    std::lock_guard l(presetsMu);
    presets.erase(presets.begin() + 2);
  }
  Rent(*q2);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(hetzner->lastScript, "");
}

TEST_F(QuickRentTest, CloudWithoutAdapterFailsTheCreation) {
  auto q = Open(offerOf("aws", "t3.micro", "us-east-1"));
  Rent(*q);
  ASSERT_TRUE(h.Settle());
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].second, "unknown");
  EXPECT_TRUE(h.screen->Contains("AWS provider not configured"));
}

}  // namespace
}  // namespace tarnwig::ui
