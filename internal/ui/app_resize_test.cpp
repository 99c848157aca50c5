/*
 * Drives the dashboard's mutate (resize) dialog end to end through App, with a memory screen and a
 * manual scheduler. Box lists come from fakes, but the Azure fake sends the size list and the
 * resize through the real Azure adapter, whose az commands are answered by GatedAz; its list-skus
 * call can be held to play a slow size list. Each test saves a dark theme under a temporary
 * APPDATA so startup skips the theme dialog, starts on main after log-in, selects a row and
 * presses m. The tests then check the visible pages, the screen text and how often each az command
 * ran.
 */
#include "internal/ui/dashboard/mutate.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "internal/cloud/azure/azure.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/platform/strings.hpp"
#include "internal/startup/settings.hpp"
#include "internal/ui/app.hpp"
#include "internal/ui/dashboard/testing.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {
namespace {

using models::Box;
using testing::FakeProvider;
using testing::ManualScheduler;
using tui::Event;
using tui::Key;

// Answers are keyed by the full command line; this is the size list asked for a box in westeurope.
const std::string kSkus = "vm list-skus --location westeurope --resource-type virtualMachines --query [].name -o json";

// az as the Azure adapter sees it: answers by argument list; the size list can be held.
class GatedAz : public cloud::testkit::ScriptedRunner<cloud::CommandRunner> {
 public:
  GatedAz() {
    handler = [this](const std::vector<std::string>& args) -> std::optional<cloud::CommandOutput> {
      // Any list-skus call blocks here until Release; the handler gives no answer of its own for
      // any command.
      if (args.size() > 1 && args[0] == "vm" && args[1] == "list-skus") {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return open_; });
      }
      return std::nullopt;
    };
  }
  void Hold() {
    std::lock_guard l(mu_);
    open_ = false;
  }
  void Release() {
    {
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Open by default, so only tests that call Hold ever block.
  bool open_ = true;
};

Box MakeBox(std::string name, std::string cloud, std::string group, std::string region) {
  Box b;
  b.Name = std::move(name);
  b.Cloud = std::move(cloud);
  b.ID = "/subscriptions/s/" + b.Name;
  b.ResourceGroup = std::move(group);
  b.State = "running";
  b.PowerState = "on";
  b.Region.ID = std::move(region);
  return b;
}

// The dashboard's fake Azure list, resizing through the real adapter's binding.
class ResizingFake : public FakeProvider {
 public:
  explicit ResizingFake(std::shared_ptr<cloud::Binding> real) : FakeProvider("azure"), real_(std::move(real)) {}
  // Only resizing goes to the real adapter; listing stays fake, so tests count list calls on the
  // fake and az calls on GatedAz.
  Result<std::vector<std::string>> ResizeSizes(const Box& b) override { return real_->ResizeSizes(b); }
  Status Resize(const Box& b, const std::string& size) override { return real_->Resize(b, size); }

 private:
  std::shared_ptr<cloud::Binding> real_;
};

class MutateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per process and test name keeps runs from sharing settings or logs.
    dir_ = std::filesystem::temp_directory_path() / ("ui-mutate-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    if (const char* old = std::getenv("APPDATA")) oldAppData_ = old;
    ::setenv("APPDATA", dir_.c_str(), 1);
    startup::Settings s;
    s.Theme = "dark";
    // The settings are saved while APPDATA points at the temp directory, and the stored theme lets
    // Prepare skip the theme dialog.
    ASSERT_TRUE(startup::SaveSettings(s));
    az_->answers[kSkus] = {R"(["Standard_B2s", "Standard_B4ms", "Standard_D2s_v3"])", std::nullopt};
    azureBoxes_->listResult =
        std::vector<Box>{MakeBox("web", "azure", "rg-web", "westeurope"), MakeBox("bare", "azure", "", "")};
    hetznerBoxes_->listResult = std::vector<Box>{MakeBox("hz", "hetzner", "", "fsn1")};
  }
  void TearDown() override {
    // Released first, so no task stays blocked in list-skus and JoinAll can return.
    az_->Release();
    if (app_) app_->application().Stop();
    sched_->JoinAll();
    if (oldAppData_) {
      ::setenv("APPDATA", oldAppData_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
    std::filesystem::remove_all(dir_);
  }
  void StartLoggedIn() {
    AppOptions o;
    o.bindings = cloud::Bindings{azureBoxes_, hetznerBoxes_};
    o.screen = screen_;
    o.scheduler = sched_;
    o.logPath = (dir_ / "activity.log").string();
    app_ = NewApp(std::move(o));
    app_->Prepare();
    app_->application().Draw();
    // Fires the splash timer; Settle then runs tasks and queued updates until the log-in has
    // completed and main is shown.
    sched_->FireAfters();
    Settle();
    ASSERT_EQ(app_->currentPage(), "main");
  }
  void Settle() { ASSERT_TRUE(sched_->Settle(app_->application())); }
  void Key(Event ev) {
    app_->application().Dispatch(ev);
    Settle();
  }
  // Selects the row of the box named `name` and presses m.
  void Mutate(const std::string& name) {
    const auto& boxes = app_->dashboard().boxes();
    for (size_t i = 0; i < boxes.size(); ++i) {
      // Table rows sit one below their index in boxes(), as the table's row 0 is not a box.
      if (boxes[i].Name == name) app_->dashboard().boxTable()->Select(static_cast<int>(i) + 1, 0);
    }
    Key(Event::Char(U'm'));
  }
  std::shared_ptr<tui::Form> Form() {
    auto flex = app_->pages()->GetPage("mutate");
    if (!flex) return nullptr;
    // The form sits in the middle band of the centred layout.
    std::function<std::shared_ptr<tui::Form>(const tui::WidgetPtr&)> find =
        [&](const tui::WidgetPtr& w) -> std::shared_ptr<tui::Form> {
      if (!w) return nullptr;
      if (auto f = std::dynamic_pointer_cast<tui::Form>(w)) return f;
      for (const auto& c : w->Children()) {
        if (auto f = find(c)) return f;
      }
      return nullptr;
    };
    return find(flex);
  }
  // Presses the form's button with that label.
  void PressButton(const std::string& label, bool settle = true) {
    auto f = Form();
    ASSERT_TRUE(f);
    for (int i = 0; i < f->GetButtonCount(); ++i) {
      if (f->GetButton(i)->GetLabel() == label) {
        // Form focus counts the items first and the buttons after them, so a button's focus index
        // is the item count plus its own index.
        f->SetFocus(f->GetFormItemCount() + i);
        app_->application().Dispatch(Event::Of(Key::Enter));
        // Passing false lets a test look at the state before any pending work runs.
        if (settle) Settle();
        return;
      }
    }
    FAIL() << "no button " << label;
  }
  bool Visible(const std::string& page) {
    for (const auto& p : app_->pages()->GetPageNames(true))
      if (p == page) return true;
    return false;
  }

  std::filesystem::path dir_;
  std::optional<std::string> oldAppData_;
  std::shared_ptr<GatedAz> az_ = std::make_shared<GatedAz>();
  std::shared_ptr<cloud::AzureProvider> azure_ = std::make_shared<cloud::AzureProvider>(nullptr, az_);
  std::shared_ptr<FakeProvider> azureBoxes_ =
      std::make_shared<ResizingFake>(cloud::Bind({.azure = azure_}).ForCloud("azure"));
  std::shared_ptr<FakeProvider> hetznerBoxes_ = std::make_shared<FakeProvider>("hetzner");
  std::shared_ptr<tui::MemoryScreen> screen_ = std::make_shared<tui::MemoryScreen>(120, 40);
  std::shared_ptr<ManualScheduler> sched_ = std::make_shared<ManualScheduler>();
  std::shared_ptr<App> app_;
};

// Keys already waiting when the dialog opens, or when its sizes show, choose nothing.
TEST_F(MutateTest, KeysTypedAheadOfTheDialogChooseNothing) {
  StartLoggedIn();
  const std::string resize = "vm resize --resource-group rg-web --name web --size Standard_B2s";
  az_->answers[resize] = {"{}", std::nullopt};
  const auto& boxes = app_->dashboard().boxes();
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].Name == "web") app_->dashboard().boxTable()->Select(static_cast<int>(i) + 1, 0);
  // One write of "m" and a line end: the dialog opens and the Enter does not close it.
  screen_->InjectKeys({Event::Char(U'm'), Event::Of(Key::Enter)});
  app_->application().ReadInput();
  ASSERT_EQ(app_->currentPage(), "mutate");
  // Typed while the sizes load: Tab to MUTATE and Enter.
  screen_->InjectKeys({Event::Of(Key::Tab), Event::Of(Key::Enter)});
  Settle();
  app_->application().ReadInput();
  Settle();
  EXPECT_EQ(app_->currentPage(), "mutate");
  EXPECT_TRUE(screen_->Contains("New Size"));
  EXPECT_EQ(az_->Count("vm resize"), 0);
  PressButton("MUTATE");
  // Only the explicit press on MUTATE runs the resize, once, with the first size.
  EXPECT_EQ(az_->Count(resize), 1);
}

TEST_F(MutateTest, UntouchedMutateResizesToTheFirstSizeThenRefreshes) {
  StartLoggedIn();
  const std::string resize = "vm resize --resource-group rg-web --name web --size Standard_B2s";
  az_->answers[resize] = {"{}", std::nullopt};
  Mutate("web");
  ASSERT_EQ(app_->currentPage(), "mutate");
  EXPECT_TRUE(screen_->Contains(" MUTATE (Resize) web "));
  EXPECT_TRUE(screen_->Contains("New Size"));
  EXPECT_TRUE(screen_->Contains("Standard_B2s"));
  // Baseline of the fake's list calls, to show exactly one refresh follows the resize.
  const int lists = azureBoxes_->Count("list sub-1");
  PressButton("MUTATE");
  EXPECT_EQ(app_->currentPage(), "main");
  EXPECT_FALSE(app_->pages()->HasPage("mutate"));
  EXPECT_EQ(az_->Count(resize), 1);
  EXPECT_EQ(azureBoxes_->Count("list sub-1"), lists + 1);  // refreshed after the resize
}

TEST_F(MutateTest, ChosenSizeAndAFailingResize) {
  StartLoggedIn();
  Mutate("bare");  // no region: eastus; no group: tarnwig-rg
  EXPECT_EQ(az_->Count("vm list-skus --location eastus "), 1);
  EXPECT_TRUE(screen_->Contains("Failed to load sizes: "));  // eastus has no answer here
  PressButton("Cancel");
  EXPECT_EQ(app_->currentPage(), "main");

  az_->answers["vm resize --resource-group rg-web --name web --size Standard_D2s_v3"] = {
      "", Error("exit status 1: ERROR: (SkuNotAvailable) [red]not here")};
  Mutate("web");
  auto f = Form();
  ASSERT_TRUE(f);
  auto drop = std::dynamic_pointer_cast<tui::DropDown>(f->GetFormItemByLabel("New Size"));
  ASSERT_TRUE(drop);
  // Option 2 is the third size, Standard_D2s_v3, matching the failing command above.
  drop->SetCurrentOption(2);
  const int lists = azureBoxes_->Count("list sub-1");
  PressButton("MUTATE");
  ASSERT_TRUE(Visible("resize-error"));
  EXPECT_TRUE(screen_->Contains("Failed to resize web:"));
  EXPECT_TRUE(screen_->Contains("[red]not here"));         // shown as written, not as a colour
  EXPECT_EQ(azureBoxes_->Count("list sub-1"), lists + 1);  // the cloud's word on the box, at once
  Key(Event::Of(Key::Esc));
  EXPECT_FALSE(app_->pages()->HasPage("resize-error"));
}

TEST_F(MutateTest, LateSizesAfterCancelChangeNothing) {
  StartLoggedIn();
  // Holding list-skus keeps the dialog on its loading state.
  az_->Hold();
  app_->dashboard().boxTable()->Select(1, 0);
  app_->application().Dispatch(Event::Char(U'm'));
  // Dispatch and RunPending, without Settle, open the dialog while the size list is still blocked.
  app_->application().RunPending();
  ASSERT_EQ(app_->currentPage(), "mutate");
  EXPECT_TRUE(screen_->Contains("Loading sizes..."));
  EXPECT_TRUE(screen_->Contains("Please wait..."));
  auto form = Form();
  ASSERT_TRUE(form);
  // Cancelled without settling, so the size list is still held when the dialog closes.
  PressButton("Cancel", /*settle=*/false);
  EXPECT_EQ(app_->currentPage(), "main");
  // The late size list now arrives after the dialog is gone.
  az_->Release();
  Settle();
  EXPECT_EQ(form->GetFormItemCount(), 1);  // still "Loading sizes...": the late list was dropped
  EXPECT_EQ(form->GetFormItem(0)->GetLabel(), "Loading sizes...");
  EXPECT_FALSE(app_->pages()->HasPage("mutate"));
  EXPECT_EQ(az_->Count("vm resize"), 0);
}

TEST_F(MutateTest, EmptySizeListAndOtherClouds) {
  // An empty JSON array: the dialog opens with a New Size field but nothing to choose.
  az_->answers[kSkus] = {"[]", std::nullopt};
  StartLoggedIn();
  Mutate("web");
  auto f = Form();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->GetFormItemByLabel("New Size"));
  PressButton("MUTATE");  // nothing to resize to: nothing happens
  EXPECT_EQ(app_->currentPage(), "mutate");
  EXPECT_EQ(az_->Count("vm resize"), 0);
  PressButton("Cancel");
  EXPECT_EQ(app_->currentPage(), "main");

  // A Hetzner box gets an error page instead of the dialog.
  Mutate("hz");
  ASSERT_TRUE(Visible("mutate-error"));
  EXPECT_TRUE(screen_->Contains("Resize is not supported for hetzner boxes yet."));
  EXPECT_FALSE(app_->pages()->HasPage("mutate"));
  Key(Event::Of(Key::Enter));
  EXPECT_FALSE(app_->pages()->HasPage("mutate-error"));
}

}  // namespace
}  // namespace tarnwig::ui
