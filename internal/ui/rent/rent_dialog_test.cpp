/*
 * Tests of the RENT-A-BOX wizard that drive a real RentDialog through the test Harness, with one
 * fake provider per cloud binding. Open wires every dependency to fixture fields that record
 * placeholders, box updates, page switches and refresh counts. Tests then step the UI loop with
 * Settle or Until. A provider call named in Close stays waiting until Open or OpenAll releases it,
 * which lets a test act while a load is still running. Assertions read the form by position
 * through Place, along with each provider's call log and the pages on screen. AzureSizeCheckTest
 * adds image generations to exercise the check that replaces CHIPS with the sizes suited to an
 * image.
 */
#include "internal/ui/rent/rent_dialog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/db/db.hpp"
#include "internal/geo/display.hpp"
#include "internal/ui/rent/rent_rules.hpp"
#include "internal/ui/rent/rent_testing.hpp"

namespace tarnwig::ui {
namespace {

using rent_testing::FakeRentProvider;
using rent_testing::Harness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Index of each form item as GetFormItem numbers them: the BOX input field first, then the five
// dropdowns; drop casts the item at these positions, so it is only meaningful for kCloud through
// kSetup.
enum Place { kBox = 0, kCloud, kGeo, kChips, kOS, kSetup };

// Fills only the offer fields the wizard lists or filters on; arch defaults to "x86", so an ARM
// offer must pass "arm" explicitly, and that choice decides which images OS shows.
models::Offer offer(const std::string& cloud, const std::string& sku, int vcpu, double ram,
                    const std::string& arch = "x86") {
  models::Offer o;
  o.Cloud = cloud;
  o.ProviderSKU = sku;
  o.VCPU = vcpu;
  o.RAMGb = ram;
  o.Arch = arch;
  return o;
}

class RentDialogTest : public ::testing::Test {
 public:
  // Azure gets two regions, three sizes with one ARM, and an ARM image among three; GCP's
  // europe-west1 has an empty display name; Hetzner's region list fails, so the wizard must fall
  // back to fixed labels for it.
  RentDialogTest() {
    ResetAzure();
    gcp->regions = std::vector<models::Region>{{"eastus", "azure", "East US"}, {"westeurope", "azure", "West Europe"}};
    azure->offers =
        std::vector<models::Offer>{offer("azure", "Standard_B1s", 1, 1), offer("azure", "Standard_D2s_v5", 2, 8),
                                   offer("azure", "Standard_D2ps_v5", 2, 8, "arm")};
    azure->images = std::vector<std::string>{"Ubuntu2404", "Debian12", "Ubuntu2404-arm64"};
    gcp->regions = std::vector<models::Region>{{"us-central1", "gcp", "us-central1"}, {"europe-west1", "gcp", ""}};
    gcp->offers = std::vector<models::Offer>{offer("gcp", "e2-micro", 2, 1), offer("gcp", "e2-small", 2, 2)};
    gcp->images = std::vector<std::string>{"debian-12", "ubuntu-2404-lts-amd64"};
    hetzner->regions = platform::Fail("hcloud: exit status 1");
    hetzner->offers =
        std::vector<models::Offer>{offer("hetzner", "cx22", 2, 4), offer("hetzner", "cax11", 2, 4, "arm")};
    hetzner->images = std::vector<std::string>{"ubuntu-24.04", "ubuntu-24.04-arm"};
  }

  // Replaces the Azure fake with a fresh one, dropping its call log, held calls and any failure a
  // case injected; the refusal cases call it at the end of each iteration.
  void ResetAzure() {
    azure = std::make_shared<FakeRentProvider>("azure");
    azure->regions =
        std::vector<models::Region>{{"eastus", "azure", "East US"}, {"westeurope", "azure", "West Europe"}};
    azure->offers =
        std::vector<models::Offer>{offer("azure", "Standard_B1s", 1, 1), offer("azure", "Standard_D2s_v5", 2, 8),
                                   offer("azure", "Standard_D2ps_v5", 2, 8, "arm")};
    azure->images = std::vector<std::string>{"Ubuntu2404", "Debian12", "Ubuntu2404-arm64"};
  }

  // Passing `previous` lets OpenRentDialog close the old wizard and replace page "rent"; the
  // single Draw makes the first frame visible to screen checks before any load settles.
  std::shared_ptr<RentDialog> Open(const std::shared_ptr<RentDialog>& previous = nullptr) {
    RentDialogDeps d;
    d.app = &h.app;
    d.pages = h.pages;
    d.db = db;
    d.bindings = cloud::Bindings{azure, gcp, hetzner, aws, vultr};
    // Each callback records into a fixture field; addBox returns a key built from name, cloud and
    // ID, which is what the later updateBox call is compared against.
    d.onRented = [this] { ++rented; };
    d.addBox = [this](const models::Box& b) {
      added.push_back(b);
      return BoxKey{b.Name, b.Cloud, b.ID};
    };
    d.updateBox = [this](const BoxKey& k, const models::BoxState& s) { updates.push_back({k, s}); };
    // Besides recording the name, this really switches the harness pages, so screen and page
    // checks follow the switch.
    d.switchPage = [this](const std::string& name) {
      switched.push_back(name);
      h.pages->SwitchToPage(name);
    };
    d.tasks = h.tasks;
    // The list is copied under presetsMu, so a test that edits presets while the form is open
    // changes only what later calls return.
    d.presets = [this] {
      std::lock_guard l(presetsMu);
      return presets;
    };
    d.memory = memory;
    auto dialog = OpenRentDialog(d, previous);
    h.app.Draw();
    return dialog;
  }

  std::shared_ptr<tui::DropDown> drop(const RentDialog& d, Place p) {
    return std::dynamic_pointer_cast<tui::DropDown>(d.form()->GetFormItem(p));
  }
  // Text of the selected entry; placeholders such as "Loading...", "Filtering..." or "No images
  // available" are read the same way as real options.
  std::string current(const RentDialog& d, Place p) { return drop(d, p)->GetCurrentOption().second; }
  int count(const RentDialog& d, Place p) { return drop(d, p)->GetOptionCount(); }
  // Chooses entry i of a list as the user would.
  void Choose(const RentDialog& d, Place p, int i) { drop(d, p)->SetCurrentOption(i); }
  // Button 0 is RENT-A-BOX, whose label turns to "Validating..." during the image check; button 1
  // is Cancel.
  void Rent(const RentDialog& d) { h.Press(d.form()->GetButton(0)); }
  std::string label(const RentDialog& d) { return d.form()->GetButton(0)->GetLabel(); }

  Harness h;
  std::shared_ptr<FakeRentProvider> aws = std::make_shared<FakeRentProvider>("aws");
  std::shared_ptr<FakeRentProvider> azure = std::make_shared<FakeRentProvider>("azure");
  std::shared_ptr<FakeRentProvider> gcp = std::make_shared<FakeRentProvider>("gcp");
  std::shared_ptr<FakeRentProvider> hetzner = std::make_shared<FakeRentProvider>("hetzner");
  std::shared_ptr<FakeRentProvider> vultr = std::make_shared<FakeRentProvider>("vultr");
  std::shared_ptr<db::DB> db;
  std::shared_ptr<RentMemory> memory = std::make_shared<RentMemory>();
  std::mutex presetsMu;
  // The third preset's script has leading escaped bytes and a CRLF ending; PresetIsTakenByIdentity
  // expects "echo b\n" at the provider, so both are stripped before creation.
  std::vector<scripts::Preset> presets = {
      {"none", "None", "", "", {}, false},
      {"xfce-vnc", "XFCE + VNC", "", "#!/bin/bash\necho desktop\n", {5901}, false},
      {"custom-b",
       "Bee",
       "",
       "\xEF\xBB\xBF"
       "echo b\r\n",
       {},
       true},
  };
  std::vector<models::Box> added;
  // Each entry pairs the key passed to updateBox with the state it reported.
  std::vector<std::pair<BoxKey, std::string>> updates;
  std::vector<std::string> switched;
  int rented = 0;
};

// With empty memory the cloud starts at Azure and GEO, CHIPS and OS read "Loading..." until the
// cascade settles; the first size, Standard_B1s, is x86, so OS lists 2 of the 3 images.
TEST_F(RentDialogTest, FirstOpeningLoadsTheCascade) {
  auto d = Open();
  EXPECT_THAT(switched, ElementsAre("rent"));
  EXPECT_TRUE(h.screen->Contains(" RENT-A-BOX "));
  EXPECT_EQ(current(*d, kCloud), "Azure");
  for (Place p : {kGeo, kChips, kOS}) EXPECT_EQ(current(*d, p), "Loading...");
  EXPECT_EQ(current(*d, kSetup), "None");
  EXPECT_EQ(std::dynamic_pointer_cast<tui::InputField>(d->form()->GetFormItem(kBox))->GetText(), "my-box");

  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*d, kGeo), geo::FormatRegionDisplay("azure", "eastus", "East US"));
  EXPECT_EQ(d->GetRegionID(current(*d, kGeo)), "eastus");
  EXPECT_EQ(current(*d, kChips), "Standard_B1s (1 vCPU, 1 GB)");
  EXPECT_EQ(count(*d, kChips), 3);
  // An x86 size hides the ARM images.
  EXPECT_EQ(current(*d, kOS), "Debian12");
  EXPECT_EQ(count(*d, kOS), 2);
  EXPECT_THAT(azure->Calls(), Contains("offers eastus"));
}

// Keys already waiting when the wizard opens press nothing in it; a paste into BOX is text.
TEST_F(RentDialogTest, KeysTypedAheadPressNothingAndAPasteIsTheBoxName) {
  // From BOX, six Tabs pass the five dropdowns and reach RENT-A-BOX, and Enter would press it; the
  // label and `added` staying untouched show that none of these queued keys reached the form.
  std::vector<tui::Event> ahead(6, tui::Event::Of(tui::Key::Tab));
  ahead.push_back(tui::Event::Of(tui::Key::Enter));
  h.screen->InjectKeys(ahead);
  auto d = Open();
  h.app.ReadInput();
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(label(*d), "RENT-A-BOX");
  EXPECT_TRUE(added.empty());

  auto box = std::dynamic_pointer_cast<tui::InputField>(d->form()->GetFormItem(0));
  ASSERT_EQ(h.app.GetFocus(), box);
  // The pasted tab arrives as a space and the newline is dropped, so "my-box" becomes "my-box web"
  // and focus stays in BOX instead of moving on.
  h.app.Dispatch(tui::Event::Pasted("\tweb\n"));
  EXPECT_EQ(box->GetText(), "my-box web");
  EXPECT_EQ(h.app.GetFocus(), box);
  // The name holds no control the screen drops, so the one shown is the one sent.
  h.app.Dispatch(
      tui::Event::Pasted("\u2066"
                         "1"));
  h.app.Dispatch(tui::Event::Char(U'\u202E'));
  EXPECT_EQ(box->GetText(), "my-box web1");
}

// Cloud index 2 is GCP; GEO index 1 is europe-west1, whose empty display name still produces a
// label.
TEST_F(RentDialogTest, NextOpeningRestoresCloudRegionAndSize) {
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  Choose(*d, kCloud, 2);  // GCP
  ASSERT_TRUE(h.Settle());
  Choose(*d, kGeo, 1);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*d, kGeo), geo::FormatRegionDisplay("gcp", "europe-west1", ""));
  EXPECT_THAT(gcp->Calls(), Contains("offers europe-west1"));
  Choose(*d, kChips, 1);
  Choose(*d, kOS, 1);
  Choose(*d, kSetup, 1);
  std::dynamic_pointer_cast<tui::InputField>(d->form()->GetFormItem(kBox))->SetText("other");
  h.Press(d->form()->GetButton(1));  // Cancel
  EXPECT_TRUE(d->isClosed());
  EXPECT_FALSE(h.pages->HasPage("rent"));

  // Cloud, region and size come back from memory, but OS returns to debian-12 although index 1 was
  // chosen, and SETUP and the name return to their defaults.
  auto again = Open();
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*again, kCloud), "GCP");
  EXPECT_EQ(current(*again, kGeo), geo::FormatRegionDisplay("gcp", "europe-west1", ""));
  EXPECT_EQ(current(*again, kChips), "e2-small (2 vCPU, 2 GB)");
  EXPECT_EQ(current(*again, kOS), "debian-12");
  EXPECT_EQ(current(*again, kSetup), "None");
  EXPECT_EQ(std::dynamic_pointer_cast<tui::InputField>(again->form()->GetFormItem(kBox))->GetText(), "my-box");

  // A remembered size that the region lacks gives the first size.
  gcp->offers = std::vector<models::Offer>{offer("gcp", "n2-standard-2", 2, 8), offer("gcp", "c3-standard-4", 4, 16)};
  auto third = Open(again);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*third, kChips), "c3-standard-4 (4 vCPU, 16 GB)");
}

TEST_F(RentDialogTest, CachedOffersFillChipsWithoutAskingTheProvider) {
  // The cached key is lowercase while the region id is "US-Central1", so the cache lookup
  // lowercases the region; the provider's offers are never asked for.
  db = db::DB::New(":memory:").value();
  memory->SetCloud("GCP");
  gcp->regions = std::vector<models::Region>{{"US-Central1", "gcp", "Iowa"}};
  nlohmann::json cached = std::vector<models::Offer>{offer("gcp", "n2-standard-2", 2, 8)};
  ASSERT_TRUE(db->SetCache("gcp:offers:us-central1", cached.dump()));
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*d, kChips), "n2-standard-2 (2 vCPU, 8 GB)");
  EXPECT_EQ(gcp->Count("offers"), 0);

  // Images missing on the cached path: the load goes live, and OS says so.
  gcp->images = platform::Fail("gcloud: exit status 1");
  auto again = Open(d);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(gcp->Count("offers US-Central1"), 1);
  EXPECT_EQ(current(*again, kChips), "e2-micro (2 vCPU, 1 GB)");
  EXPECT_EQ(current(*again, kOS), "No images available");
}

// Hetzner's failed region list yields four fixed labels with fsn1 first; index 2 is hel1, and
// choosing it loads offers for that id.
TEST_F(RentDialogTest, FailedRegionListFallsBackToTheFixedLabels) {
  memory->SetCloud("Hetzner");
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(count(*d, kGeo), 4);
  EXPECT_EQ(current(*d, kGeo), "Falkenstein, Germany (fsn1)");
  Choose(*d, kGeo, 2);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*d, kGeo), "Helsinki, Finland (hel1)");
  EXPECT_THAT(hetzner->Calls(), Contains("offers hel1"));

  // Sizes sort "cax11" first (ARM): OS shows only ARM images; an x86 size hides them.
  EXPECT_EQ(current(*d, kOS), "ubuntu-24.04-arm");
  Choose(*d, kChips, 1);
  EXPECT_EQ(current(*d, kChips), "cx22 (2 vCPU, 4 GB)");
  EXPECT_EQ(current(*d, kOS), "ubuntu-24.04");
  EXPECT_EQ(count(*d, kOS), 1);
  // Memory stores the size label exactly as shown in CHIPS.
  EXPECT_EQ(memory->Read().chips, "cx22 (2 vCPU, 4 GB)");
}

// Azure's offers stay held while the cloud switches to Hetzner; once released, their late answer
// must leave GEO, CHIPS and OS on Hetzner's values.
TEST_F(RentDialogTest, OptionsOfAnOldCloudAreDropped) {
  azure->Close("offers");
  auto d = Open();
  ASSERT_TRUE(h.Until([&] { return azure->Waiting("offers"); }));
  Choose(*d, kCloud, 3);  // Hetzner
  ASSERT_TRUE(h.Until([&] { return hetzner->Count("offers") > 0 && current(*d, kChips).starts_with("cax11"); }));
  azure->Open("offers");
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*d, kGeo), "Falkenstein, Germany (fsn1)");
  EXPECT_EQ(current(*d, kChips), "cax11 (2 vCPU, 4 GB)");
  EXPECT_EQ(current(*d, kOS), "ubuntu-24.04-arm");
}

// Vultr's regions stay held, so pressing Rent at once sends the cloud's defaults: ewr, vc2-1c-1gb
// and "Ubuntu 24.04 LTS x64".
TEST_F(RentDialogTest, LoadingListsTakeTheCloudDefaults) {
  memory->SetCloud("Vultr");
  vultr->Close("regions");
  auto d = Open();
  ASSERT_TRUE(h.Until([&] { return vultr->Waiting("regions"); }));
  Rent(*d);
  ASSERT_TRUE(h.Until([&] { return vultr->Count("create") == 1 && rented == 1; }));
  EXPECT_THAT(vultr->Calls(), Contains("validate Ubuntu 24.04 LTS x64 ewr"));
  EXPECT_THAT(vultr->Calls(), Contains("create my-box||ewr|vc2-1c-1gb|Ubuntu 24.04 LTS x64|"));
  // Releasing the held region load lets Settle finish with no task left running.
  vultr->OpenAll();
  ASSERT_TRUE(h.Settle());
}

// The label changes to "Validating..." synchronously on the press, before any background check
// completes.
TEST_F(RentDialogTest, RentAddsPlaceholderCreatesAndRefreshes) {
  memory->SetCloud("Hetzner");
  hetzner->createdID = "42";
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  std::dynamic_pointer_cast<tui::InputField>(d->form()->GetFormItem(kBox))->SetText("web");
  Choose(*d, kSetup, 1);  // XFCE + VNC
  Rent(*d);
  EXPECT_EQ(label(*d), "Validating...");
  ASSERT_TRUE(h.Settle());

  // One placeholder for "web" in fsn1 goes to the dashboard; the create line holds name, an empty
  // field, region, size, image and the preset's port 5901, and the key reaches updateBox with id
  // "provisioning-web", createdID "42" and state "running".
  ASSERT_EQ(added.size(), 1u);
  models::Region region{"fsn1", "hetzner", "fsn1"};
  EXPECT_EQ(added[0], placeholderBox("web", "hetzner", region));
  EXPECT_EQ(added[0].ResourceGroup, "rg-web");
  EXPECT_THAT(hetzner->Calls(), Contains("create web||fsn1|cax11|ubuntu-24.04-arm|5901"));
  EXPECT_EQ(hetzner->lastScript, "#!/bin/bash\necho desktop\n");
  EXPECT_THAT(switched, ElementsAre("rent", "main"));
  EXPECT_FALSE(h.pages->HasPage("rent"));
  EXPECT_TRUE(d->isClosed());
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].first.name, "web");
  EXPECT_EQ(updates[0].first.cloud, "hetzner");
  EXPECT_EQ(updates[0].first.id, "provisioning-web");
  EXPECT_EQ(updates[0].first.createdID, "42");
  EXPECT_EQ(updates[0].second, "running");
  EXPECT_EQ(rented, 1);
}

// Each case must end on the "error" page without a validate call; any key then returns to "main"
// and closes the wizard.
TEST_F(RentDialogTest, FormsThatCannotBeSentAreRefused) {
  struct Case {
    const char* what;
    std::function<void(RentDialogTest&)> arrange;
    std::function<void(RentDialogTest&, RentDialog&)> act;
    std::string message;
  };
  const Case cases[] = {
      {"empty name", [](RentDialogTest&) {},
       [](RentDialogTest&, RentDialog& d) {
         std::dynamic_pointer_cast<tui::InputField>(d.form()->GetFormItem(kBox))->SetText("");
       },
       "BOX name cannot be empty"},
      {"no sizes", [](RentDialogTest& t) { t.azure->offers = std::vector<models::Offer>{}; },
       [](RentDialogTest&, RentDialog&) {}, "No machine size selected (No machines available)"},
      {"no images", [](RentDialogTest& t) { t.azure->images = platform::Fail("az failed"); },
       [](RentDialogTest&, RentDialog&) {}, "No image selected (No images available)"},
      {"sizes still filtering",
       [](RentDialogTest& t) {
         t.azure->generations = {{"Debian12", "V2"}};
         t.azure->Close("offers-for-image");
       },
       [](RentDialogTest& t, RentDialog&) {
         ASSERT_TRUE(t.h.Until([&] { return t.azure->Waiting("offers-for-image"); }));
       },
       "No machine size selected (Filtering...)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(*this);
    auto d = Open();
    // Waits for every task to finish, or for the size filter to be held, because in the held case
    // the pool never empties.
    ASSERT_TRUE(h.Until([&] { return h.tasks->Active() == 0 || azure->Waiting("offers-for-image"); }));
    c.act(*this, *d);
    Rent(*d);
    EXPECT_THAT(h.Visible(), ElementsAre("error"));
    EXPECT_TRUE(h.screen->Contains(c.message));
    EXPECT_TRUE(h.screen->Contains("Press any key to go back..."));
    EXPECT_EQ(azure->Count("validate"), 0);
    h.app.Dispatch(tui::Event::Char(U'x'));
    EXPECT_EQ(switched.back(), "main");
    EXPECT_TRUE(d->isClosed());
    // Releasing held calls lets the filtering task end before ResetAzure and the next case.
    azure->OpenAll();
    ASSERT_TRUE(h.Settle());
    EXPECT_THAT(added, IsEmpty());
    ResetAzure();
  }
}

// "Bee" is chosen at index 2; inserting "custom-a" moves "Aye" into index 2, yet Bee's script and
// empty port list are sent, so the choice follows the preset's id, not its position.
TEST_F(RentDialogTest, PresetIsTakenByIdentity) {
  memory->SetCloud("Hetzner");
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  Choose(*d, kSetup, 2);  // "Bee"
  {
    // A script file that sorts before it appears while the form is open.
    std::lock_guard l(presetsMu);
    presets.insert(presets.begin() + 2, scripts::Preset{"custom-a", "Aye", "", "echo a\n", {8080}, true});
  }
  Rent(*d);
  ASSERT_TRUE(h.Settle());
  ASSERT_EQ(hetzner->Count("create"), 1);
  EXPECT_EQ(hetzner->lastScript, "echo b\n");
  EXPECT_THAT(hetzner->Calls(), Contains("create my-box||fsn1|cax11|ubuntu-24.04-arm|"));
}

// A failed check opens "preflight-error" and keeps the label at "Validating..." with the wizard
// open; dismissing it either way restores the label, and a second press with validation cleared
// creates the box.
TEST_F(RentDialogTest, FailedPreflightKeepsTheFormUntilTheDialogCloses) {
  // "OK", and the application's Esc, which removes the page.
  for (bool byEsc : {false, true}) {
    SCOPED_TRACE(byEsc ? "Esc" : "OK");
    memory->SetCloud("Hetzner");
    hetzner->validate = platform::Fail("image not found");
    auto d = Open();
    ASSERT_TRUE(h.Settle());
    Rent(*d);
    ASSERT_TRUE(h.Settle());
    EXPECT_TRUE(h.pages->HasPage("preflight-error"));
    EXPECT_TRUE(h.screen->Contains("Image not available:"));
    EXPECT_TRUE(h.screen->Contains("Please select a different image."));
    EXPECT_EQ(label(*d), "Validating...");
    EXPECT_FALSE(d->isClosed());
    if (byEsc) {
      h.pages->RemovePage("preflight-error");
    } else {
      h.app.Dispatch(tui::Event::Of(tui::Key::Enter));
    }
    EXPECT_FALSE(h.pages->HasPage("preflight-error"));
    EXPECT_EQ(label(*d), "RENT-A-BOX");
    EXPECT_THAT(added, IsEmpty());

    hetzner->validate = {};
    Rent(*d);
    ASSERT_TRUE(h.Settle());
    EXPECT_EQ(added.size(), 1u);
    // Cleared so the second iteration counts its own placeholder.
    added.clear();
  }
}

// Validation is held while the user leaves in each of three ways; once it finishes, no error page
// appears and nothing is created.
TEST_F(RentDialogTest, LeavingDuringThePreflightRentsNothing) {
  struct Case {
    const char* what;
    std::function<void(RentDialogTest&, std::shared_ptr<RentDialog>&)> leave;
  };
  const Case cases[] = {
      {"Cancel", [](RentDialogTest& t, std::shared_ptr<RentDialog>& d) { t.h.Press(d->form()->GetButton(1)); }},
      {"Esc removes the page", [](RentDialogTest& t, std::shared_ptr<RentDialog>&) { t.h.pages->RemovePage("rent"); }},
      {"a new wizard replaces it", [](RentDialogTest& t, std::shared_ptr<RentDialog>& d) { d = t.Open(d); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory->SetCloud("Hetzner");
    hetzner->validate = platform::Fail("image not found");
    hetzner->Close("validate");
    auto d = Open();
    auto first = d;
    ASSERT_TRUE(h.Settle());
    Rent(*d);
    ASSERT_TRUE(h.Until([&] { return hetzner->Waiting("validate"); }));
    c.leave(*this, d);
    EXPECT_TRUE(first->isClosed());
    hetzner->Open("validate");
    ASSERT_TRUE(h.Settle());
    EXPECT_FALSE(h.pages->HasPage("preflight-error"));
    EXPECT_THAT(added, IsEmpty());
    EXPECT_EQ(hetzner->Count("create"), 0);
    // In the replacement case the new wizard keeps page "rent" and stays open while the first one
    // is closed.
    if (d != first) {
      EXPECT_TRUE(h.pages->HasPage("rent"));
      EXPECT_FALSE(d->isClosed());
    }
    // Removing the page resets state for the next case.
    h.pages->RemovePage("rent");
  }
}

// The second press comes while validate is held; the counts of one validate and one create show it
// started nothing.
TEST_F(RentDialogTest, SecondPressWhileCheckingIsIgnored) {
  memory->SetCloud("Hetzner");
  hetzner->Close("validate");
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  Rent(*d);
  ASSERT_TRUE(h.Until([&] { return hetzner->Waiting("validate"); }));
  Rent(*d);
  hetzner->Open("validate");
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(hetzner->Count("validate"), 1);
  EXPECT_EQ(hetzner->Count("create"), 1);
}

// A failed creation still reports state "unknown" for the placeholder and refreshes once, and the
// provider's quota message is shown reworded in "error-modal".
TEST_F(RentDialogTest, FailedCreationIsExplainedAndRefreshes) {
  memory->SetCloud("Hetzner");
  hetzner->create = platform::Fail("QuotaExceeded: approved Dedicated vCPU Cores quota reached");
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  Rent(*d);
  ASSERT_TRUE(h.Settle());
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].second, "unknown");
  EXPECT_EQ(rented, 1);
  EXPECT_TRUE(h.pages->HasPage("error-modal"));
  EXPECT_TRUE(h.screen->Contains("Quota exceeded for Dedicated vCPU."));
}

// Azure: the sizes that suit a Gen2 image replace CHIPS.
class AzureSizeCheckTest : public RentDialogTest {
 public:
  // Debian12 and Ubuntu2404 are V2 and Legacy is V1; the images are reordered so that Debian12, a
  // Gen2 image, is the first shown.
  AzureSizeCheckTest() {
    azure->generations = {{"Debian12", "V2"}, {"Ubuntu2404", "V2"}, {"Legacy", "V1"}};
    azure->images = std::vector<std::string>{"Debian12", "Legacy", "Ubuntu2404"};
    azure->offersForImage =
        std::vector<models::Offer>{offer("azure", "Standard_D2s_v5", 2, 8), offer("azure", "Standard_B2s", 2, 4)};
  }
};

// The Gen2 image triggers a generation lookup, then a per-image size load whose two sizes replace
// CHIPS; Standard_B2s is shown first although the fake returns it second.
TEST_F(AzureSizeCheckTest, Gen2ImageFiltersAndKeepsTheShownSize) {
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  EXPECT_THAT(azure->Calls(), Contains("generation Debian12 eastus"));
  EXPECT_THAT(azure->Calls(), Contains("offers-for-image eastus Debian12"));
  EXPECT_EQ(count(*d, kChips), 2);
  EXPECT_EQ(current(*d, kChips), "Standard_B2s (2 vCPU, 4 GB)");

  // After picking Standard_D2s_v5, switching to another Gen2 image filters again and keeps that
  // size; an empty filtered list shows "No compatible sizes".
  Choose(*d, kChips, 1);  // Standard_D2s_v5
  Choose(*d, kOS, 2);     // Ubuntu2404, Gen2 too
  ASSERT_TRUE(h.Settle());
  EXPECT_THAT(azure->Calls(), Contains("offers-for-image eastus Ubuntu2404"));
  EXPECT_EQ(current(*d, kChips), "Standard_D2s_v5 (2 vCPU, 8 GB)");

  azure->offersForImage = std::vector<models::Offer>{};
  Choose(*d, kOS, 0);
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*d, kChips), "No compatible sizes");
}

// Legacy is V1, so CHIPS returns to all three region sizes and keeps Standard_D2s_v5, which the
// full list also holds.
TEST_F(AzureSizeCheckTest, Gen1ImageListsEverySize) {
  auto d = Open();
  ASSERT_TRUE(h.Settle());
  Choose(*d, kChips, 1);  // Standard_D2s_v5 of the filtered list
  Choose(*d, kOS, 1);     // Legacy
  ASSERT_TRUE(h.Settle());
  EXPECT_THAT(azure->Calls(), Contains("generation Legacy eastus"));
  EXPECT_EQ(count(*d, kChips), 3);
  // The size shown before the check stays when the full list has it.
  EXPECT_EQ(current(*d, kChips), "Standard_D2s_v5 (2 vCPU, 8 GB)");
}

// Debian12's lookup is held while Legacy is chosen; once released, its answer starts no per-image
// load, and Legacy is checked afterwards, giving the full list of 3.
TEST_F(AzureSizeCheckTest, ImageChosenDuringACheckIsCheckedAfterIt) {
  azure->Close("generation Debian12");
  auto d = Open();
  ASSERT_TRUE(h.Until([&] { return azure->Waiting("generation Debian12"); }));
  Choose(*d, kOS, 1);  // Legacy, while Debian12 is still being looked up
  azure->Open("generation Debian12");
  ASSERT_TRUE(h.Settle());
  EXPECT_THAT(azure->Calls(), Contains("generation Legacy eastus"));
  EXPECT_EQ(azure->Count("offers-for-image"), 0);  // the Debian12 answer came too late to count
  EXPECT_EQ(current(*d, kOS), "Legacy");
  EXPECT_EQ(count(*d, kChips), 3);
}

// While the per-image load is held, CHIPS reads "Filtering..."; after switching to Hetzner, its
// late answer must leave cax11 in place.
TEST_F(AzureSizeCheckTest, CheckForAnOldCloudChangesNothing) {
  azure->Close("offers-for-image");
  auto d = Open();
  ASSERT_TRUE(h.Until([&] { return azure->Waiting("offers-for-image"); }));
  EXPECT_EQ(current(*d, kChips), "Filtering...");
  Choose(*d, kCloud, 3);  // Hetzner
  ASSERT_TRUE(h.Until([&] { return current(*d, kChips).starts_with("cax11"); }));
  azure->Open("offers-for-image");
  ASSERT_TRUE(h.Settle());
  EXPECT_EQ(current(*d, kChips), "cax11 (2 vCPU, 4 GB)");
}

}  // namespace
}  // namespace tarnwig::ui
