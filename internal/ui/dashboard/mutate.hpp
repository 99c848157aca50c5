// The MUTATE dialog: the sizes the box's cloud offers it, loaded on a task of its own, and the one the user picks
// handed to onMutate. Loop thread only, except loadSizes, which runs on its task and reaches the loop through the
// update queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cloud/adapters.hpp"
#include "internal/models/models.hpp"
#include "internal/tui/tui.hpp"
#include "internal/ui/rent/rent_support.hpp"

namespace tarnwig::ui {

class MutateDialog : public std::enable_shared_from_this<MutateDialog> {
 public:
  MutateDialog(tui::Application* app, std::shared_ptr<tui::Pages> pages, std::shared_ptr<cloud::BoxOperations> cloud,
               models::Box box, std::function<void(const std::string&)> onMutate,
               std::function<void(const std::string&)> switchPage, std::shared_ptr<platform::TaskPool> tasks);

  // Builds the form and its full-screen layout, then starts loadSizes on a task.
  void CreateLayout();
  // Marks the dialog closed, removes the page "mutate" and switches to "main".
  void Close();
  bool isClosed() const { return closed_.load() != 0; }
  // The page's widget.
  tui::WidgetPtr flex() const { return flex_; }
  const std::shared_ptr<tui::Form>& form() const { return form_; }

 private:
  void loadSizes();
  // UI loop: the sizes (or the error) replace the "Loading sizes..." line.
  void showSizes(const Result<std::vector<std::string>>& sizes);
  void mutate();

  tui::Application* app_;
  std::shared_ptr<tui::Pages> pages_;
  std::shared_ptr<cloud::BoxOperations> cloud_;
  models::Box box_;
  std::function<void(const std::string&)> onMutate_;
  std::function<void(const std::string&)> switchPage_;
  std::shared_ptr<platform::TaskPool> tasks_;
  std::shared_ptr<tui::Form> form_;
  tui::WidgetPtr flex_;
  std::atomic<int> closed_{0};
  std::vector<std::string> sizes_;
  std::string chosen_;
};

std::shared_ptr<MutateDialog> NewMutateDialog(tui::Application* app, std::shared_ptr<tui::Pages> pages,
                                              std::shared_ptr<cloud::BoxOperations> cloud, models::Box box,
                                              std::function<void(const std::string&)> onMutate,
                                              std::function<void(const std::string&)> switchPage,
                                              std::shared_ptr<platform::TaskPool> tasks = nullptr);

}  // namespace tarnwig::ui
