/*
 * Turns a selected box into an ssh command, shows it for confirmation, and runs it on the console
 * with the UI suspended. buildSSHCommand refuses boxes that are not running or lack a usable
 * address, and checks each name or user it places in arguments. Otherwise it picks, in turn, the
 * cloud's own tool, a configured host alias with a user, or ssh with user@host. handleSSHAction
 * shows either a refusal notice or a Connect/Cancel question on the "modal" page. runSSHSession
 * brackets the child with the console's Begin and End, then waits for Enter before the screen
 * returns.
 */
#include "internal/platform/format.hpp"
#include "internal/ui/dashboard/ssh_action.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "internal/activitylog/activitylog.hpp"
#include "internal/cloud/adapters.hpp"
#include "internal/platform/console_child.hpp"
#include "internal/platform/process.hpp"
#include "internal/platform/strings.hpp"
#include "internal/tui/modal.hpp"
#include "internal/tui/text.hpp"
#include "internal/ui/common/debuglog.hpp"
#include "internal/ui/common/dialogs.hpp"

namespace tarnwig::ui {

using models::Box;

namespace {

// Provider text reaches ssh's or hcloud's argument list only in a form that neither
// tool can take as an option, a second host or a user@host split.
bool safeWord(std::string_view s) {
  // An empty word is refused, and a leading dash would be read as an option.
  if (s.empty() || s.front() == '-') return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f || c == '@') return false;
  return true;
}

// A literal IPv4 or IPv6 address other than the unspecified one.
bool usableAddress(const std::string& s) {
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return v4.s_addr != 0;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    static const in6_addr any = IN6ADDR_ANY_INIT;
    // Compares against :: byte for byte.
    return std::memcmp(&v6, &any, sizeof v6) != 0;
  }
  return false;
}

// Outside text for a log line: quoted, with anything unprintable as \xNN.
std::string logQuoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    // Quotes and backslashes are escaped so the quoted value stays one token in the log. A tab,
    // for example, is written as \x09.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += platform::Sprintf("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The notice is for the dialog. logLine is written to the activity log only when it is non-empty.
SSHRefusal refuse(const Box& box, const std::string& why, std::string logLine = {}) {
  return {platform::Sprintf("Cannot SSH to %s: %s", box.Name, why), std::move(logLine)};
}

ssh::HostAlias configuredAlias(const std::string& address) {
  auto found = ssh::ResolveHostAliasForIP(address);
  // No alias found gives an empty alias, which the caller treats as using the address itself.
  return found ? *found : ssh::HostAlias{};
}

class RealConsole final : public SSHConsole {
 public:
  Result<int> Run(const std::vector<std::string>& argv) override { return platform::RunInteractive(argv); }
  void Write(std::string_view text) override { platform::WriteConsole(text); }
  void ReadLine() override { platform::ReadConsoleLine(); }
  // Begin constructs the hand-over and End destroys it, so RestoreLineSettings does nothing
  // outside a session.
  void Begin() override { handOver_.emplace(); }
  void RestoreLineSettings() override {
    if (handOver_) handOver_->RestoreLineSettings();
  }
  void End() override { handOver_.reset(); }

 private:
  std::optional<platform::ConsoleHandOver> handOver_;
};

// Ends the console session on every way out, so the keys and signals come back.
struct SessionGuard {
  SSHConsole& console;
  // Runs End on every exit from runSSHSession, including an exception from Run.
  ~SessionGuard() { console.End(); }
};

}  // namespace

std::string defaultSSHUserForBox(const Box& box, db::DB* db) {
  std::string os = std::string(platform::Trim(box.OSName));
  // A blank OSName after trimming falls back to OSFamily. The "windows" check ignores case, so
  // "Windows Server" gives Administrator.
  if (os.empty()) os = box.OSFamily;
  if (platform::Lower(os).find("windows") != std::string::npos) return "Administrator";
  const auto* profile = cloud::ProfileFor(box.Cloud);
  // An unknown cloud gives an empty user, and the caller then uses ssh with the host alone.
  if (!profile) return "";
  // The per-OS lookup needs a database, a known OS and the hook; otherwise the profile's default
  // user is used.
  if (db && !os.empty() && profile->loginUserForOS) return profile->loginUserForOS(os, db);
  return profile->defaultLoginUser;
}

std::expected<SSHCommand, SSHRefusal> buildSSHCommand(const Box& box,
                                                      const std::function<ssh::HostAlias(const std::string&)>& lookup,
                                                      db::DB* db) {
  // Refusal checks run in order: state first, then an empty address, then one that does not parse.
  // The last two show the same notice, but only the last writes a log line.
  if (box.State != models::kStateRunning) return std::unexpected(refuse(box, "box is not running"));
  if (box.PublicIP.empty()) return std::unexpected(refuse(box, "no public IP address"));
  if (!usableAddress(box.PublicIP))
    return std::unexpected(refuse(
        box, "no public IP address",
        platform::Sprintf("SSH to %s: %s is not a usable IP address", logQuoted(box.Name), logQuoted(box.PublicIP))));

  // The alias comes from the user's own configuration and is taken as it is.
  ssh::HostAlias alias = lookup ? lookup(box.PublicIP) : ssh::HostAlias{};
  // A configured alias replaces the address as the host.
  const std::string& host = alias.alias.empty() ? box.PublicIP : alias.alias;

  const auto* profile = cloud::ProfileFor(box.Cloud);
  // The cloud's own tool is used only when the box has an SSH user, the profile offers a tool, and
  // no alias matched. The box name goes to that tool, so it must pass safeWord.
  if (!box.SSHUser.empty() && profile && profile->toolSSH && alias.alias.empty()) {
    if (!safeWord(box.Name))
      return std::unexpected(refuse(box, "unsafe server name",
                                    platform::Sprintf("SSH refused: unsafe server name %s", logQuoted(box.Name))));
    std::vector<std::string> argv = profile->toolSSH(box.Name);
    std::string text = platform::JoinArgs(argv);
    return SSHCommand{std::move(argv), std::move(text)};
  }
  if (!alias.alias.empty() && !alias.user.empty())
    return SSHCommand{{"ssh", alias.alias}, platform::Sprintf("ssh %s", alias.alias)};

  std::string user = !box.SSHUser.empty() ? box.SSHUser : defaultSSHUserForBox(box, db);
  // With no user known, ssh's own default user applies.
  if (user.empty()) return SSHCommand{{"ssh", host}, platform::Sprintf("ssh %s", host)};
  // host is not checked, because it is either a parsed address or the user's own alias; only the
  // user is.
  if (!safeWord(user))
    return std::unexpected(
        refuse(box, "unsafe login user",
               platform::Sprintf("SSH to %s refused: unsafe login user %s", logQuoted(box.Name), logQuoted(user))));
  std::string target = platform::Sprintf("%s@%s", user, host);
  return SSHCommand{{"ssh", target}, platform::Sprintf("ssh %s", target)};
}

std::string sshConfirmText(const Box& box, const SSHCommand& command) {
  // Both the name and the command are escaped, so brackets in them show literally in the dialog.
  return platform::Sprintf("Connect to %s?\n\n%s\n\n(Press Enter to connect, Esc to cancel)", tui::Escape(box.Name),
                           tui::Escape(command.display));
}

std::shared_ptr<SSHConsole> NewRealSSHConsole() { return std::make_shared<RealConsole>(); }

void runSSHSession(SSHConsole& console, const SSHCommand& command) {
  // Begin comes before the guard, so End is only ever paired with a Begin that ran.
  console.Begin();
  SessionGuard guard{console};
  auto ran = console.Run(command.argv);
  // A failed start is shown on the console and written to the activity log. A nonzero exit status
  // is not treated as a failure here.
  if (!ran) {
    std::string line = platform::Sprintf("SSH session failed: %s", ran.error().what());
    console.Write(line + "\n");
    activitylog::Logf("%s", line);
  }
  // Line settings are restored before the Enter prompt is read.
  console.RestoreLineSettings();
  console.Write("\n[Press Enter to return to TARNWIG]\n");
  console.ReadLine();
}

void handleSSHAction(const SSHHost& host, const std::optional<Box>& selected) {
  if (!selected) return;
  // The dialogs work on this copy, fixed at the moment of the action.
  const Box copy = *selected;
  // Tests may inject a lookup; otherwise the user's configured aliases are searched.
  auto lookup = host.lookup ? host.lookup : configuredAlias;
  auto built = buildSSHCommand(copy, lookup, host.db.get());

  // Both dialogs leave the same way: the page goes and the dashboard is shown.
  auto close = [removePage = host.removePage, switchPage = host.switchPage] {
    if (removePage) removePage("modal");
    if (switchPage) switchPage("main");
  };

  if (!built) {
    // Only refusals that carry a log line write to the activity log.
    if (!built.error().logLine.empty()) activitylog::Logf("%s", built.error().logLine);
    auto notice = newDialog(tui::Escape(built.error().notice), {"OK"});
    notice->SetDoneFunc([close](int, const std::string&) {
      auto leave = close;  // the page, and this closure with it, may go now
      leave();
    });
    if (host.addPage) host.addPage("modal", notice);
    return;
  }

  SSHCommand command = std::move(*built);
  auto dialog = newDialog(sshConfirmText(copy, command), {"Connect", "Cancel"});
  // Esc closes the question. Tab and Backtab are swallowed, and every other key passes to the
  // dialog.
  dialog->SetInputCapture([close](const tui::Event& ev) -> std::optional<tui::Event> {
    if (ev.key == tui::Key::Esc) {
      auto leave = close;
      leave();
      return std::nullopt;
    }
    if (ev.key == tui::Key::Tab || ev.key == tui::Key::Backtab) return std::nullopt;
    return ev;
  });
  // A console given by the host is used as is; otherwise the real one is made.
  auto console = host.console ? host.console : NewRealSSHConsole();
  dialog->SetDoneFunc([close, command, console, weakApp = host.app](int, const std::string& label) {
    // Locals first: removing the page may end this closure. The dialog goes before the
    // hand-over, so the screen comes back without it.
    auto leave = close;
    auto cmd = command;
    auto con = console;
    auto app = weakApp.lock();
    bool connect = label == "Connect";
    leave();
    // Cancel, or an application already gone, ends here with the page removed.
    if (!connect || !app) return;
    LogTUI("SSH: %s", cmd.display);
    // The session runs while the application is suspended, so the child gets the terminal.
    app->Suspend([&] { runSSHSession(*con, cmd); });
  });
  if (host.addPage) host.addPage("modal", dialog);
  // Only keys pressed after the question showed connect.
  if (auto app = host.app.lock()) app->DropPendingInput();
}

}  // namespace tarnwig::ui
