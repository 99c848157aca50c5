/*
 * Tests AWSProvider's browser sign-in, with `aws login` replaced by a shell script that writes its
 * own pid to a file. The console is scripted, and a loopback CallbackServer stands in for the
 * local call-back address that the pasted text points at. Each test drives authenticateWithLogin
 * or Authenticate, then checks the printed text, the request the server received, the error
 * returned and, through ToolStillRuns, that the child is gone. The per-process temp directory
 * holds the pid file and the marker the server writes after answering, so a script can wait until
 * its call-back has been answered.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/testing.hpp"
#include "internal/platform/strings.hpp"

namespace tarnwig::cloud {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Answers one request on a loopback port with the given status line; keeps the request.
class CallbackServer {
 public:
  explicit CallbackServer(std::string status) : status_(std::move(status)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so bind takes any free loopback port; getsockname then reads the
    // chosen port back into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Only one connection is ever accepted, and only the bytes of the first recv, at most 4096,
    // are kept as the request.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      // The destructor's shutdown makes accept fail when no client came, so the thread returns
      // here and join can finish.
      if (c < 0) return;
      char buf[4096];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      {
        // request() reads this from the test thread while this thread writes it, hence the shared
        // lock.
        std::lock_guard lock(mu_);
        if (n > 0) request_.assign(buf, static_cast<size_t>(n));
      }
      // The Content-Length of 2 matches the two-byte body "ok".
      std::string resp = "HTTP/1.1 " + status_ + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      ::close(c);
      // The marker is written only after the answer is sent and the connection closed, so a script
      // polling for it ends after the provider got its reply.
      if (!touch_.empty()) std::ofstream(touch_) << "done";
    });
  }
  // Shutting the listening socket down first ends a pending accept; joining without it would block
  // forever on a server nobody called.
  ~CallbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string request() {
    std::lock_guard lock(mu_);
    return request_;
  }
  // The thread reads touch_ without the lock, so this must be called before the pasted address is
  // offered to the provider.
  void TouchWhenAnswered(std::string path) { touch_ = std::move(path); }

 private:
  std::string status_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string request_;
  std::string touch_;
  std::thread thread_;
};

// The console of version 2 of the tool, us-east-1 configured.
class LoginConsole : public testkit::ScriptedConsole {
 public:
  // Runs that have no scripted answer succeed with exit code 0, the version answer reports version
  // 2 of the tool, and the configured region is us-east-1.
  LoginConsole() {
    runResult.exitCode = 0;
    runAnswers["aws --version"] = {.out = "aws-cli/2.17.0 Python/3.12.6\n", .exitCode = 0};
    runAnswers["aws configure get region"] = {.out = "us-east-1\n", .exitCode = 0};
  }
};

class AWSLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps concurrent test processes from sharing the pid and marker files.
    dir_ = fs::temp_directory_path() / ("tarnwig-aws-login-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The sign-in child: a shell script in place of `aws login`; its pid goes to a file.
  void Script(const std::string& body, std::chrono::milliseconds urlWait = std::chrono::seconds(5),
              std::chrono::milliseconds callbackWait = std::chrono::seconds(5)) {
    const std::string pidFile = (dir_ / "pid").string();
    // The starter checks that the provider asks for exactly `aws login`, then runs the body under
    // sh after `$$` has written the shell's pid to the file; urlWait and callbackWait go to the
    // provider unchanged.
    p.SetLoginForTest(
        [body, pidFile](const platform::RunOptions& o) {
          EXPECT_EQ(o.argv, (Args{"aws", "login"}));
          return platform::StreamingChild::Start({.argv = {"sh", "-c", "echo $$ >'" + pidFile + "'; " + body}});
        },
        urlWait, callbackWait);
  }
  // Signal 0 only tests whether the process exists; a missing or empty pid file leaves pid at 0,
  // which counts as not running.
  bool ToolStillRuns() {
    std::ifstream in(dir_ / "pid");
    int pid = 0;
    in >> pid;
    return pid > 0 && ::kill(pid, 0) == 0;
  }
  fs::path dir_;
  LoginConsole console;
  // Signed out: the sign-in check fails as the tool does.
  std::shared_ptr<testkit::ScriptedRunner<CommandRunner>> runner = [] {
    auto r = std::make_shared<testkit::ScriptedRunner<CommandRunner>>();
    r->unansweredError = "exit status 255";
    return r;
  }();
  AWSProvider p{nullptr, runner, console};
};

TEST_F(AWSLoginTest, PastedCallbackIsSubmittedAndTheToolFinishes) {
  // The script prints the login address on stderr and loops until the server's marker exists, so
  // it can only finish after the call-back was answered.
  CallbackServer server("302 Found");
  const std::string done = (dir_ / "done").string();
  server.TouchWhenAnswered(done);
  Script(
      "echo 'Open https://signin.example/authorize?c=1 in a browser' >&2; "
      "while [ ! -e '" +
      done + "' ]; do sleep 0.05; done; echo signed in");
  // The paste is wrapped in paste markers, quoted, led by a space and followed by a newline and
  // extra text; the provider must send only the bare path to the server.
  console.lines = {"\x1b[200~ \"http://127.0.0.1:" + std::to_string(server.port()) +
                   "/oauth/callback?code=abc&state=x\"\x1b[201~\nrest"};
  Status st = p.authenticateWithLogin();
  ASSERT_TRUE(st.has_value()) << st.error().what();
  // The paste's markers, quotes and following text are gone; nothing is followed elsewhere.
  EXPECT_TRUE(server.request().starts_with("GET /oauth/callback?code=abc&state=x HTTP/1.1\r\n")) << server.request();
  std::string out = console.printed;
  EXPECT_NE(out.find("[*] Login URL (copy to any browser):\nhttps://signin.example/authorize?c=1\n"),
            std::string::npos);
  EXPECT_NE(out.find("[*] Callback submitted, waiting for AWS to complete..."), std::string::npos);
  EXPECT_NE(out.find("[+] AWS login successful!"), std::string::npos);
}

// The tool's lines are echoed cleaned, and the address shown is the one taken.
TEST_F(AWSLoginTest, ToolLinesArePrintedCleaned) {
  // The tool's line carries a title escape, an invisible control character before the address, a
  // screen-clearing escape and a CRLF ending; all of them must be stripped from both the echoed
  // line and the extracted address.
  Script(
      "printf '\\033]0;pwned\\007Open \\342\\200\\256https://signin.example/a\\033[2J now\\r\\n'; sleep 0.3; exit 0");
  Status st = p.authenticateWithLogin();
  ASSERT_TRUE(st.has_value()) << st.error().what();
  const std::string out = console.printed;
  EXPECT_NE(out.find("Open https://signin.example/a now\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[*] Login URL (copy to any browser):\nhttps://signin.example/a\n"), std::string::npos) << out;
  for (const char* raw : {"\033", "\007", "\r", "\u202e", "pwned"})
    EXPECT_EQ(out.find(raw), std::string::npos) << "printed " << raw;
}

TEST_F(AWSLoginTest, ToolFinishingByItselfAbandonsTheConsoleRead) {
  // No paste is queued and the script exits after 0.3 s, so the provider must stop waiting on the
  // console read rather than block on it.
  Script("echo 'https://signin.example/a'; sleep 0.3; exit 0");
  Status st = p.authenticateWithLogin();
  ASSERT_TRUE(st.has_value()) << st.error().what();
  EXPECT_TRUE(console.abandoned);
  // A later answer is still there for the next prompt.
  console.lines = {"later"};
  EXPECT_EQ(console.ReadLine(), "later");
}

TEST_F(AWSLoginTest, FailuresStopTheToolAndShowTheManualMenu) {
  CallbackServer bad("400 Bad Request");
  CallbackServer broken("500 Internal Server Error");
  // Each case must fail with the exact error text, return within 5 s although most scripts sleep
  // 30 s, and leave no child behind.
  struct Case {
    const char* name;
    std::string script;
    std::string paste;  // empty: none
    std::string error;
    // Only the "no address" case shortens this to 300 ms, which the message reports as 0 seconds
    // waited.
    std::chrono::milliseconds urlWait{5000};
  } cases[] = {
      {"no address", "sleep 30", "", "timeout waiting for AWS login URL (waited 0 seconds)",
       std::chrono::milliseconds(300)},
      {"tool fails", "echo 'no browser' >&2; exit 4", "", "aws login failed: exit status 4"},
      {"empty paste", "echo https://x.example/a; sleep 30", "  ", "no URL provided"},
      {"400", "echo https://x.example/a; sleep 30", "http://127.0.0.1:" + std::to_string(bad.port()) + "/cb?code=1",
       "failed to submit callback: callback returned 400 Bad Request (tip: this usually means your AWS session "
       "expired; re-open the login URL and fully sign in again)"},
      {"500", "echo https://x.example/a; sleep 30", "http://localhost:" + std::to_string(broken.port()) + "/cb",
       "failed to submit callback: callback returned 500 Internal Server Error"},
      {"elsewhere", "echo https://x.example/a; sleep 30", "http://attacker.example/cb?code=1",
       "failed to submit callback: the call-back address must be on this machine (attacker.example)"},
      {"https", "echo https://x.example/a; sleep 30", "https://127.0.0.1:9/cb?code=1",
       "failed to submit callback: the call-back address must be http on this machine"},
  };
  for (const auto& c : cases) {
    Script(c.script, c.urlWait);
    // Clearing keeps one case's paste from being read by the next case.
    console.lines.clear();
    if (!c.paste.empty()) console.lines.push_back(c.paste);
    auto start = std::chrono::steady_clock::now();
    Status st = p.authenticateWithLogin();
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().what(), c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    EXPECT_FALSE(ToolStillRuns()) << c.name;
  }
}

TEST_F(AWSLoginTest, AfterTheCallbackTheToolGetsThirtySecondsThenTheSignInIsAsked) {
  // Each server answers a single request, so each pass gets its own; the 300 ms call-back wait
  // expires while the script still sleeps.
  CallbackServer first("302 Found"), second("302 Found");
  for (bool signedIn : {true, false}) {
    CallbackServer& server = signedIn ? first : second;
    runner->answers.clear();
    // After the call-back wait, the provider's sign-in check decides: answered, login succeeds;
    // unanswered, it fails with the 255 error and the timeout message is returned.
    if (signedIn) runner->Answer("sts get-caller-identity --output json", "{}");
    Script("echo https://x.example/a; sleep 30", std::chrono::seconds(5), std::chrono::milliseconds(300));
    console.lines = {"http://127.0.0.1:" + std::to_string(server.port()) + "/cb?code=1"};
    Status st = p.authenticateWithLogin();
    if (signedIn) {
      EXPECT_TRUE(st.has_value()) << st.error().what();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().what(), "aws login timed out after callback");
    }
    EXPECT_FALSE(ToolStillRuns());
  }
}

TEST_F(AWSLoginTest, InterruptAfterTheCallbackCancels) {
  CallbackServer server("302 Found");
  Script("echo https://x.example/a; sleep 30");
  console.lines = {"http://127.0.0.1:" + std::to_string(server.port()) + "/cb?code=1"};
  // Once "Callback submitted" is printed, a detached thread sends SIGINT to this process 100 ms
  // later, while the provider waits for the tool.
  console.onPrint = [](std::string_view text) {
    if (text.find("Callback submitted") == std::string_view::npos) return;
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(::getpid(), SIGINT);
    }).detach();
  };
  Status st = p.authenticateWithLogin();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().what(), "aws login canceled");
  EXPECT_FALSE(ToolStillRuns());
  // The interrupt is no longer caught by the sign-in.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(AWSLoginTest, FailedSignInFallsBackToTheMenu) {
  // The sign-in tool fails at once; the queued "2" chooses the menu entry that runs `aws
  // configure` interactively, and Authenticate still reports success.
  Script("exit 1");
  console.lines = {"2"};
  ASSERT_TRUE(p.Authenticate().has_value());
  EXPECT_EQ(console.interactive, (std::vector<Args>{{"aws", "configure"}}));
  EXPECT_NE(console.printed.find("[!] Automatic login unavailable. AWS SSO requires manual setup."), std::string::npos);
}

}  // namespace
}  // namespace tarnwig::cloud
