/*
 * Tests the SSH action layer by layer: defaultSSHUserForBox's choice of login user,
 * buildSSHCommand's command lines and refusals, the escaping in the confirmation text,
 * runSSHSession's call order on a recording console, and handleSSHAction on a real page stack over
 * a memory screen. The fixture wires SSHHost's callbacks to those pages and records each page
 * switched to and each page removed. The dialog tests then check that the dialog closes back to
 * "main", whether the screen was suspended, and what the console was asked to run.
 */
#include "internal/ui/dashboard/ssh_action.hpp"

#include <gtest/gtest.h>

#include "internal/tui/pages.hpp"
#include "internal/tui/screen.hpp"
#include "internal/tui/textview.hpp"

namespace tarnwig::ui {
namespace {

using models::Box;
using tui::Event;
using tui::Key;

// A running box named web-1 with a public address by default; the blank user and OS text leave the
// default-user logic to decide.
Box box(std::string cloud, std::string user = "", std::string os = "", std::string ip = "203.0.113.10") {
  Box b;
  b.Name = "web-1";
  b.Cloud = std::move(cloud);
  b.State = models::kStateRunning;
  b.PublicIP = std::move(ip);
  b.SSHUser = std::move(user);
  b.OSName = std::move(os);
  return b;
}

// A lookup that finds no client configuration entry, so commands fall back to the box's own
// address.
auto noAlias = [](const std::string&) { return ssh::HostAlias{}; };

// Windows text in either the OS name or the OS family gives Administrator whatever the cloud,
// matched without regard to case or surrounding blanks. Other OS text changes the user only when a
// database is given (ubuntu-24.04 on aws: ubuntu with it, ec2-user without). An unknown cloud
// gives an empty user.
TEST(DefaultSSHUser, FromOSTextAndCloud) {
  // A fresh in-memory database, shared by every case that sets withDB.
  auto db = db::DB::New(":memory:").value();
  struct Case {
    std::string cloud, osName, osFamily;
    bool withDB;
    std::string want;
  } cases[] = {
      {"aws", "  WINDOWS Server 2022 ", "", true, "Administrator"},
      {"hetzner", "", "windows", false, "Administrator"},
      {"gcp", "MicroSoft Windows", "", true, "Administrator"},  // before the gcp table's "admin"
      {"aws", "ubuntu-24.04", "", true, "ubuntu"},
      {"aws", "ubuntu-24.04", "", false, "ec2-user"},
      {"gcp", "debian-12", "", true, "debian"},
      {"gcp", "  ", "", true, "ubuntu"},
      {"azure", "", "", false, "azureuser"},
      {"azure", "Ubuntu 22.04", "", true, "azureuser"},
      {"hetzner", "", "", true, "root"},
      {"vultr", "", "", true, "root"},
      {"other", "", "", true, ""},
  };
  for (const auto& c : cases) {
    Box b = box(c.cloud, "", c.osName);
    b.OSFamily = c.osFamily;
    // The streamed cloud and quoted OS texts name the failing case, since all cases share one
    // assertion.
    EXPECT_EQ(defaultSSHUserForBox(b, c.withDB ? db.get() : nullptr), c.want)
        << c.cloud << " '" << c.osName << "' '" << c.osFamily << "'";
  }
}

// The cases fix the order of precedence. A configured alias wins over both hcloud and the box
// address, and an alias user leaves the user out of argv. Otherwise the box user, or the default
// user, is put before the host. Without either, the bare address is used, and an IPv6 address goes
// in without brackets.
TEST(BuildSSHCommand, RowsInOrder) {
  struct Case {
    std::string name;
    Box b;
    ssh::HostAlias alias;
    std::vector<std::string> argv;
    std::string display;
  } cases[] = {
      {"hetzner with user, no alias",
       box("hetzner", "root"),
       {},
       {"hcloud", "server", "ssh", "web-1"},
       "hcloud server ssh web-1"},
      {"hetzner alias wins over hcloud", box("hetzner", "root"), {"web1", ""}, {"ssh", "root@web1"}, "ssh root@web1"},
      {"alias with its own user", box("aws", "ubuntu"), {"web1", "me"}, {"ssh", "web1"}, "ssh web1"},
      {"alias without user, default user", box("azure"), {"web1", ""}, {"ssh", "azureuser@web1"}, "ssh azureuser@web1"},
      {"box user", box("aws", "ubuntu"), {}, {"ssh", "ubuntu@203.0.113.10"}, "ssh ubuntu@203.0.113.10"},
      {"hetzner without user", box("hetzner"), {}, {"ssh", "root@203.0.113.10"}, "ssh root@203.0.113.10"},
      {"windows on aws",
       box("aws", "", " windows "),
       {},
       {"ssh", "Administrator@203.0.113.10"},
       "ssh Administrator@203.0.113.10"},
      {"no default user", box("other"), {}, {"ssh", "203.0.113.10"}, "ssh 203.0.113.10"},
      {"ipv6", box("vultr", "", "", "2001:db8::5"), {}, {"ssh", "root@2001:db8::5"}, "ssh root@2001:db8::5"},
  };
  for (const auto& c : cases) {
    // Holds the address the lookup was asked for, so each case can show that the lookup got the
    // box's public address.
    std::string asked;
    auto got = buildSSHCommand(
        c.b,
        [&](const std::string& ip) {
          asked = ip;
          return c.alias;
        },
        nullptr);
    // ASSERT stops the loop at the first refused case, because dereferencing got below would need
    // a value.
    ASSERT_TRUE(got) << c.name << ": " << got.error().notice;
    EXPECT_EQ(got->argv, c.argv) << c.name;
    EXPECT_EQ(got->display, c.display) << c.name;
    EXPECT_EQ(asked, c.b.PublicIP) << c.name;
  }
}

// Only the exact state kStateRunning passes, so "Running" is refused too. An address must be a
// literal IP that is not the unspecified one. The login user may hold no option prefix, '@', blank
// or control character, and for hetzner the same holds for the server name. Refusals for state or
// a missing address carry no log line; refusals caused by the box's own text do.
TEST(BuildSSHCommand, RefusesWithNotice) {
  struct Case {
    std::string name;
    Box b;
    std::string notice;
    bool logged;
  } cases[] = {
      {"stopped",
       [] {
         auto b = box("aws");
         b.State = "stopped";
         return b;
       }(),
       "Cannot SSH to web-1: box is not running", false},
      {"creating",
       [] {
         auto b = box("aws");
         b.State = "creating";
         return b;
       }(),
       "Cannot SSH to web-1: box is not running", false},
      {"Running is not running",
       [] {
         auto b = box("aws");
         b.State = "Running";
         return b;
       }(),
       "Cannot SSH to web-1: box is not running", false},
      {"no address", box("aws", "", "", ""), "Cannot SSH to web-1: no public IP address", false},
      {"option as address", box("aws", "", "", "-oProxyCommand=x"), "Cannot SSH to web-1: no public IP address", true},
      {"host name as address", box("aws", "", "", "example.com"), "Cannot SSH to web-1: no public IP address", true},
      {"address with blank", box("aws", "", "", "203.0.113.10 -v"), "Cannot SSH to web-1: no public IP address", true},
      {"unspecified v4", box("aws", "", "", "0.0.0.0"), "Cannot SSH to web-1: no public IP address", true},
      {"unspecified v6", box("aws", "", "", "::"), "Cannot SSH to web-1: no public IP address", true},
      {"option as user", box("aws", "-oProxyCommand=touch /tmp/x"), "Cannot SSH to web-1: unsafe login user", true},
      {"user with @", box("aws", "a@evil.example"), "Cannot SSH to web-1: unsafe login user", true},
      {"user with blank", box("aws", "ubuntu x"), "Cannot SSH to web-1: unsafe login user", true},
      {"user with control", box("gcp", "ubuntu\n"), "Cannot SSH to web-1: unsafe login user", true},
      {"hetzner option name",
       [] {
         auto b = box("hetzner", "root");
         b.Name = "-oX";
         return b;
       }(),
       "Cannot SSH to -oX: unsafe server name", true},
      {"hetzner name with blank",
       [] {
         auto b = box("hetzner", "root");
         b.Name = "a b";
         return b;
       }(),
       "Cannot SSH to a b: unsafe server name", true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    auto got = buildSSHCommand(
        c.b,
        [&](const std::string&) {
          asked = true;
          return ssh::HostAlias{};
        },
        nullptr);
    // Streaming got->display on the failure path is evaluated only if the assertion fails, when
    // got holds a command.
    ASSERT_FALSE(got) << c.name << ": built " << got->display;
    EXPECT_EQ(got.error().notice, c.notice) << c.name;
    EXPECT_EQ(!got.error().logLine.empty(), c.logged) << c.name << ": " << got.error().logLine;
    // Only refusals of state or an empty address are required to refuse before the lookup; the
    // other cases may or may not have asked it.
    if (c.b.State != models::kStateRunning || c.b.PublicIP.empty()) {
      EXPECT_FALSE(asked) << c.name;
    }
  }
}

// The log line quotes both the box name and the rejected user, with ESC written out as \x1b so the
// raw control never reaches the log.
TEST(BuildSSHCommand, LogLineShowsControlCharactersEscaped) {
  auto got = buildSSHCommand(box("aws", "x\x1b[2J"), noAlias, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().logLine, R"(SSH to "web-1" refused: unsafe login user "x\x1b[2J")");
}

// An alias host is not held to the address rules (a dotted name passes), and the alias's own user
// "admin" is left for the configuration to apply, so argv carries only the alias.
TEST(BuildSSHCommand, ConfiguredAliasIsTrusted) {
  // The user's own configuration may name hosts in any way it likes.
  auto got = buildSSHCommand(
      box("aws", "ubuntu"),
      [](const std::string&) {
        return ssh::HostAlias{"my-box.lab", "admin"};
      },
      nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->argv, (std::vector<std::string>{"ssh", "my-box.lab"}));
}

TEST(SSHConfirmText, EscapesTags) {
  Box b = box("aws");
  b.Name = "[red]box";
  auto text = sshConfirmText(b, SSHCommand{{"ssh", "u@h"}, "ssh [u]@h"});
  // Each "]" that could close a tag is written as "[]" after its "[" ("[red]box" becomes
  // "[red[]box"). The display text, not argv, is what the confirmation shows.
  EXPECT_EQ(text, "Connect to [red[]box?\n\nssh [u[]@h\n\n(Press Enter to connect, Esc to cancel)");
}

// A console that records the session.
class FakeConsole : public SSHConsole {
 public:
  // Records the call and the full argv, then fails with startError when one is set, otherwise
  // reports exit status 0.
  Result<int> Run(const std::vector<std::string>& argv) override {
    calls.push_back("run " + argv[0]);
    ran = argv;
    if (!startError.empty()) return platform::Fail(startError);
    return 0;
  }
  void Write(std::string_view text) override { calls.push_back("write " + std::string(text)); }
  void ReadLine() override { calls.push_back("read"); }
  void Begin() override { calls.push_back("begin"); }
  void RestoreLineSettings() override { calls.push_back("restore"); }
  void End() override { calls.push_back("end"); }

  std::vector<std::string> calls;
  std::vector<std::string> ran;
  std::string startError;
};

// A started program is followed by the line-settings restore, the return prompt, one read and End.
// When Run fails, the failure line is written before the restore, so it appears above the prompt.
TEST(SSHSession, PromptAfterProgramAndFailureLineAboveIt) {
  FakeConsole ok;
  runSSHSession(ok, SSHCommand{{"ssh", "web1"}, "ssh web1"});
  EXPECT_EQ(ok.calls, (std::vector<std::string>{"begin", "run ssh", "restore",
                                                "write \n[Press Enter to return to TARNWIG]\n", "read", "end"}));

  FakeConsole bad;
  bad.startError = "ssh: executable file not found in PATH";
  runSSHSession(bad, SSHCommand{{"ssh", "web1"}, "ssh web1"});
  EXPECT_EQ(bad.calls, (std::vector<std::string>{
                           "begin", "run ssh", "write SSH session failed: ssh: executable file not found in PATH\n",
                           "restore", "write \n[Press Enter to return to TARNWIG]\n", "read", "end"}));
}

// A page stack over a memory screen standing in for the dashboard.
class SSHDialogTest : public ::testing::Test {
 protected:
  // "main" stands in for the dashboard. addPage puts each dialog in front and visible. removePage
  // keeps every removed widget in retired before dropping it from the stack.
  void SetUp() override {
    pages->AddPage("main", tui::TextView::New(), true, true);
    app->SetRoot(pages);
    host.app = app;
    host.addPage = [this](const std::string& name, tui::WidgetPtr w) { pages->AddPage(name, w, true, true); };
    host.removePage = [this](const std::string& name) {
      retired.push_back(pages->GetPage(name));
      pages->RemovePage(name);
    };
    host.switchPage = [this](const std::string& name) {
      switched.push_back(name);
      pages->SwitchToPage(name);
    };
    host.lookup = noAlias;
    host.console = console;
  }

  // SuspendCount and Suspended let the tests tell whether the console was handed over.
  std::shared_ptr<tui::MemoryScreen> screen = std::make_shared<tui::MemoryScreen>(100, 30);
  std::shared_ptr<tui::Application> app = std::make_shared<tui::Application>(screen);
  std::shared_ptr<tui::Pages> pages = tui::Pages::New();
  std::shared_ptr<FakeConsole> console = std::make_shared<FakeConsole>();
  std::vector<tui::WidgetPtr> retired;
  std::vector<std::string> switched;
  SSHHost host;
};

// Without a selected box no dialog page is added at all.
TEST_F(SSHDialogTest, NoSelectionDoesNothing) {
  handleSSHAction(host, std::nullopt);
  EXPECT_FALSE(pages->HasPage("modal"));
}

// A refused box shows its notice instead of the confirmation. Enter on the notice's button closes
// it back to "main" without suspending the screen or running anything.
TEST_F(SSHDialogTest, NoticeOKReturnsToDashboard) {
  Box b = box("aws");
  b.State = "stopped";
  handleSSHAction(host, b);
  app->Draw();
  EXPECT_TRUE(screen->Contains("Cannot SSH to web-1: box is not running"));
  app->Dispatch(Event::Of(Key::Enter));
  EXPECT_FALSE(pages->HasPage("modal"));
  EXPECT_EQ(switched, std::vector<std::string>{"main"});
  EXPECT_EQ(screen->SuspendCount(), 0);
  EXPECT_TRUE(console->ran.empty());
}

// The box was copied when the action began, so the later change of SSHUser does not reach the
// command. Tab does not move the focus off Connect, so Enter still connects. That suspends the
// screen once, resumes it, removes the dialog and returns to "main".
TEST_F(SSHDialogTest, ConnectSuspendsAndRunsTheCopiedBox) {
  std::optional<Box> selected = box("aws", "ubuntu");
  handleSSHAction(host, selected);
  selected->SSHUser = "changed";  // a refresh replacing the list meanwhile
  app->Draw();
  EXPECT_TRUE(screen->Contains("Connect to web-1?"));
  EXPECT_TRUE(screen->Contains("ssh ubuntu@203.0.113.10"));
  app->Dispatch(Event::Of(Key::Tab));  // swallowed: Connect keeps the focus
  app->Dispatch(Event::Of(Key::Enter));
  EXPECT_EQ(console->ran, (std::vector<std::string>{"ssh", "ubuntu@203.0.113.10"}));
  EXPECT_EQ(screen->SuspendCount(), 1);
  EXPECT_FALSE(screen->Suspended());
  EXPECT_FALSE(pages->HasPage("modal"));
  EXPECT_EQ(switched, std::vector<std::string>{"main"});
  EXPECT_FALSE(screen->Contains("Connect to"));
}

// Right moves the focus to Cancel, which Enter then presses, while Esc cancels directly. Each run
// reopens the dialog and ends on "main" with nothing run.
TEST_F(SSHDialogTest, CancelAndEscRunNothing) {
  for (Event key : {Event::Of(Key::Right), Event::Of(Key::Esc)}) {
    handleSSHAction(host, box("aws", "ubuntu"));
    app->Draw();
    app->Dispatch(key);
    if (key.key == Key::Right) app->Dispatch(Event::Of(Key::Enter));
    EXPECT_FALSE(pages->HasPage("modal")) << key.Name();
  }
  EXPECT_EQ(switched, (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(screen->SuspendCount(), 0);
  EXPECT_TRUE(console->ran.empty());
}

}  // namespace
}  // namespace tarnwig::ui
