/*
 * Drives the resize dialog. CreateLayout builds a form that shows a loading line and a Cancel
 * button, then starts loadSizes on a task. loadSizes asks the cloud for sizes off the loop and
 * posts showSizes back onto it. showSizes swaps in a drop-down with MUTATE and Cancel, or the
 * error text. Close and mutate both set closed_ and remove the page, which makes a late showSizes
 * do nothing. Form callbacks hold only weak pointers, while the task holds a strong one until its
 * result is posted.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/dashboard/mutate.hpp"

#include "internal/ui/common/dialogs.hpp"
#include "internal/ui/common/theme.hpp"

namespace tarnwig::ui {
namespace {

constexpr const char* kPage = "mutate";

}  // namespace

MutateDialog::MutateDialog(tui::Application* app, std::shared_ptr<tui::Pages> pages,
                           std::shared_ptr<cloud::BoxOperations> cloud, models::Box box,
                           std::function<void(const std::string&)> onMutate,
                           std::function<void(const std::string&)> switchPage,
                           std::shared_ptr<platform::TaskPool> tasks)
    : app_(app),
      pages_(std::move(pages)),
      cloud_(std::move(cloud)),
      box_(std::move(box)),
      onMutate_(std::move(onMutate)),
      switchPage_(std::move(switchPage)),
      tasks_(std::move(tasks)) {}

std::shared_ptr<MutateDialog> NewMutateDialog(tui::Application* app, std::shared_ptr<tui::Pages> pages,
                                              std::shared_ptr<cloud::BoxOperations> cloud, models::Box box,
                                              std::function<void(const std::string&)> onMutate,
                                              std::function<void(const std::string&)> switchPage,
                                              std::shared_ptr<platform::TaskPool> tasks) {
  return std::make_shared<MutateDialog>(app, std::move(pages), std::move(cloud), std::move(box), std::move(onMutate),
                                        std::move(switchPage), std::move(tasks));
}

void MutateDialog::CreateLayout() {
  const auto& theme = GetTheme();
  // Buttons stored in the form capture weak pointers, so the form does not keep its own dialog
  // alive.
  std::weak_ptr<MutateDialog> weak = weak_from_this();
  form_ = newDialogForm(tui::Escape(platform::Sprintf(" MUTATE (Resize) %s ", box_.Name)));
  form_->AddTextView("Loading sizes...", "Please wait...", 40, 1);
  form_->AddButton("Cancel", [weak] {
    if (auto self = weak.lock()) self->Close();
  });
  // The dialog is centred at 50 by 12 cells.
  flex_ = centeredDialog(form_, 50, 12, theme.DialogBackground);
  // Keys typed before the dialog showed choose nothing in it.
  if (app_) app_->DropPendingInput();
  auto self = shared_from_this();
  // The task holds a strong pointer, so the dialog outlives a Cancel pressed while sizes are still
  // loading.
  spawnTask(tasks_, "mutate size list", [self] { self->loadSizes(); });
}

void MutateDialog::Close() {
  // closed_ is set before the page is removed, so showSizes returns early from then on.
  closed_.store(1);
  pages_->RemovePage(kPage);
  if (switchPage_) switchPage_("main");
}

void MutateDialog::loadSizes() {
  Result<std::vector<std::string>> sizes =
      cloud_ ? cloud_->ResizeSizes(box_) : Result<std::vector<std::string>>(platform::Fail("provider not configured"));
  auto self = shared_from_this();
  (void)onLoop(*app_, [self, sizes = std::move(sizes)] { self->showSizes(sizes); });
}

void MutateDialog::showSizes(const Result<std::vector<std::string>>& sizes) {
  // A list that comes after Cancel or MUTATE changes nothing.
  if (isClosed()) return;
  std::weak_ptr<MutateDialog> weak = weak_from_this();
  // The whole form is replaced, including the first Cancel button, which is why a new Cancel is
  // added below.
  form_->Clear(true);
  if (!sizes) {
    form_->AddTextView("Error", platform::Sprintf("Failed to load sizes: %s", tui::Escape(sizes.error().what())), 40,
                       2);
  } else {
    // sizes_ keeps the raw names while the drop-down gets escaped copies, so chosen_ is always a
    // name from the cloud's list.
    sizes_ = *sizes;
    chosen_.clear();
    std::vector<std::string> shown;
    shown.reserve(sizes_.size());
    for (const auto& s : sizes_) shown.push_back(tui::Escape(s));
    // The initial index is 0, or -1 for an empty list.
    form_->AddDropDown("New Size", std::move(shown), sizes_.empty() ? -1 : 0, [weak](const std::string&, int index) {
      auto self = weak.lock();
      // The index is checked against sizes_, so a -1 or stale index chooses nothing.
      if (self && index >= 0 && index < static_cast<int>(self->sizes_.size()))
        self->chosen_ = self->sizes_[static_cast<size_t>(index)];
    });
    form_->AddButton("MUTATE", [weak] {
      if (auto self = weak.lock()) self->mutate();
    });
  }
  form_->AddButton("Cancel", [weak] {
    if (auto self = weak.lock()) self->Close();
  });
  app_->SetFocus(form_);
  // MUTATE is there from now on: only keys pressed after it showed may reach it.
  app_->DropPendingInput();
}

void MutateDialog::mutate() {
  // If the drop-down callback never fired, the first size is taken. For a list of 1, 2 and 4 GB
  // sizes, MUTATE with no selection sends the 1 GB one.
  if (chosen_.empty() && !sizes_.empty()) chosen_ = sizes_.front();
  // With an empty list there is nothing to send, and the dialog stays open.
  if (chosen_.empty()) return;
  closed_.store(1);
  // Unlike Close, this does not switch to "main"; what follows is left to onMutate.
  pages_->RemovePage(kPage);
  if (onMutate_) onMutate_(chosen_);
}

}  // namespace tarnwig::ui
