// The dashboard's SSH action: the checks and the command line for a box (pure), the
// notices and the confirmation, and the hand-over of the console to ssh (or
// `hcloud server ssh`) while the terminal UI is suspended. UI loop only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/db.hpp"
#include "internal/models/models.hpp"
#include "internal/platform/error.hpp"
#include "internal/ssh/host_alias.hpp"
#include "internal/tui/application.hpp"
#include "internal/tui/widget.hpp"

namespace tarnwig::ui {

struct SSHCommand {
  std::vector<std::string> argv;  // program first
  std::string display;            // plain text, not escaped for tags
};

// Why a box cannot be connected to: the notice (plain text) and, for refused provider
// text, a line for the activity log.
struct SSHRefusal {
  std::string notice;
  std::string logLine;
};

// The login user the box's OS text or cloud implies; empty when none. db may be null.
std::string defaultSSHUserForBox(const models::Box& box, db::DB* db);

// The command for a box, or why there is none. `lookup` gives the SSH client
// configuration's entry for an address and is asked only once the box passed the checks.
std::expected<SSHCommand, SSHRefusal> buildSSHCommand(const models::Box& box,
                                                      const std::function<ssh::HostAlias(const std::string&)>& lookup,
                                                      db::DB* db);

// The confirmation's text, with the box name and the command escaped for the colour tags.
std::string sshConfirmText(const models::Box& box, const SSHCommand& command);

// What the console session does while the UI is suspended; the real console by default.
class SSHConsole {
 public:
  virtual ~SSHConsole() = default;
  // Runs argv on the console and waits; fails when it cannot be started.
  [[nodiscard]] virtual Result<int> Run(const std::vector<std::string>& argv) = 0;
  virtual void Write(std::string_view text) = 0;
  // Reads input up to the end of a line.
  virtual void ReadLine() = 0;
  // Brackets the session: the interrupt keys and the line settings (see ConsoleHandOver).
  virtual void Begin() {}
  virtual void RestoreLineSettings() {}
  virtual void End() {}
};
std::shared_ptr<SSHConsole> NewRealSSHConsole();

// The session on the console, run while the UI is suspended: the program, a failure line
// when it could not be started (also logged), the return prompt, one line read.
void runSSHSession(SSHConsole& console, const SSHCommand& command);

// What the action needs of the App.
struct SSHHost {
  std::weak_ptr<tui::Application> app;
  std::shared_ptr<db::DB> db;
  // Adds a dialog page over the shown page, visible.
  std::function<void(const std::string& name, tui::WidgetPtr page)> addPage;
  std::function<void(const std::string& name)> removePage;
  std::function<void(const std::string& name)> switchPage;
  // Empty: the user's SSH client configuration (unreadable counts as no entry).
  std::function<ssh::HostAlias(const std::string& address)> lookup;
  // Null: the real console.
  std::shared_ptr<SSHConsole> console;
};

// The SSH action on the selected box (nothing without one): a notice, or the
// confirmation on page "modal" whose "Connect" hands the console over. The box is
// copied here; later changes of the box list do not reach the dialog.
void handleSSHAction(const SSHHost& host, const std::optional<models::Box>& selected);

}  // namespace tarnwig::ui
