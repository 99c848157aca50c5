// Sign-in and the key pair. The browser sign-in of `aws login`: the tool prints an
// address, the user signs in and pastes the local call-back address back, which is then
// submitted to the tool's own listener. Four tasks besides the caller: two pipe readers, the exit waiter and the
// console reader; each hands its result over in one place of the shared state, so none
// blocks once the caller has stopped waiting.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "internal/platform/format.hpp"
#include "internal/cloud/aws/aws.hpp"
#include "internal/cloud/aws/aws_internal.hpp"
#include "internal/cloud/aws/aws_parse.hpp"
#include "internal/cloud/tool_run.hpp"
#include "internal/cloud/ssh_key_name.hpp"
#include "internal/configdir/configdir.hpp"
#include "internal/platform/files.hpp"
#include "internal/platform/loopback_http.hpp"
#include "internal/platform/outside_text.hpp"
#include "internal/platform/strings.hpp"
#include "internal/platform/temp_file.hpp"
#include "internal/ssh/keys.hpp"

namespace tarnwig::cloud {
namespace {

// Key pairs belong to one region: a second region's key must never replace the first's,
// the only copy of every earlier box's private key.
[[nodiscard]] Result<std::string> SavePrivateKey(const std::string& region, const std::string& material) {
  // Blank material fails before any file is created, so an empty answer never takes a key file
  // name.
  if (platform::Trim(material).empty()) return Fail("the tool printed no key material");
  auto dir = configdir::EnsureConfigDir();
  if (!dir) return Fail(dir.error());
  // The candidates are tried in order: kAWSPrivateKeyFile, then tarnwig-aws-<region>.pem, then -2
  // to -99, which makes 100 names. For region eu-west-1 with the first two names taken, the key
  // goes to tarnwig-aws-eu-west-1-2.pem.
  std::vector<std::string> names = {kAWSPrivateKeyFile};
  const std::string base = "tarnwig-aws-" + region;
  names.push_back(base + ".pem");
  for (int i = 2; i <= 99; ++i) names.push_back(fmt::format("{}-{}.pem", base, i));
  for (const auto& name : names) {
    auto path = *dir / name;
    // CreateNewFile reports kFileExists for a name already taken, so an existing key file is
    // skipped, never overwritten. The new file is readable by its owner only.
    auto ok = platform::CreateNewFile(path, material, 0600);
    if (ok) return path.string();
    // Any error other than an existing file ends the search at once.
    if (!ok.error().Is(platform::kFileExists)) return Fail(ok.error());
  }
  return Fail("no free key file name in " + dir->string());
}

// The tasks hold this state through shared pointers, so it outlives authenticateWithLogin if a
// task finishes later. mu guards url, exit and pasted. stop is atomic and is read without the
// lock.
struct LoginState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> url;
  std::optional<platform::RunResult> exit;
  // An outer value means the console read has finished. An empty inner value means input ended
  // with no line.
  std::optional<std::optional<std::string>> pasted;  // the console read's result
  std::atomic<bool> stop{false};                     // every task gives up
};

// The first "http://" or "https://" address of a line, up to white space.
std::optional<std::string> FindURL(std::string_view line) {
  for (size_t i = line.find("http"); i != std::string_view::npos; i = line.find("http", i + 1)) {
    std::string_view rest = line.substr(i);
    size_t scheme = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
    if (!scheme) continue;
    size_t end = scheme;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
    if (end > scheme) return std::string(rest.substr(0, end));
  }
  return std::nullopt;
}

// Echoes the pipe's lines, cleaned, to the console and hands the first address shown over.
void ReadPipe(int fd, const std::shared_ptr<LoginState>& st, Console& console) {
  // Bytes past 1 MiB in one line are dropped; the cut line is still printed when its newline
  // arrives.
  constexpr size_t kMaxLine = 1 << 20;
  std::string line;
  line.reserve(64 << 10);
  char buf[4096];
  auto emit = [&] {
    // The address is searched for in the cleaned text, so what is handed over matches what the
    // user saw.
    line = platform::SanitizeForConsole(line);
    console.Print(line + "\n");
    if (auto url = FindURL(line)) {
      std::lock_guard lock(st->mu);
      // Only the first address from either pipe is kept; later ones are printed but ignored.
      if (!st->url) {
        st->url = std::move(*url);
        st->cv.notify_all();
      }
    }
    line.clear();
  };
  while (!st->stop) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms poll timeout makes the loop recheck stop at least that often on a quiet pipe.
    int rc = ::poll(&p, 1, 100);
    // A poll interrupted by a signal is retried; any other poll error ends the reader.
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the reader.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        // The carriage return of a CRLF line ending is removed before the line is printed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        emit();
      } else if (line.size() < kMaxLine) {
        line += buf[i];
      }
    }
  }
  // A last line without a newline is still printed and searched.
  if (!line.empty()) emit();
}

// Ctrl-C is caught, not fatal, while this lives; the old action comes back on every way out.
class CatchInterrupt {
 public:
  // Clearing the flag here means that a Ctrl-C caught by an earlier instance does not count as one
  // for this instance.
  CatchInterrupt() {
    caught_ = false;
    struct sigaction sa {};
    // The lambda has no captures, so it converts to the plain handler pointer; it only sets the
    // flag.
    sa.sa_handler = [](int) { caught_ = true; };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_);
  }
  // The saved action is restored however the scope ends, including early returns.
  ~CatchInterrupt() { ::sigaction(SIGINT, &old_, nullptr); }
  CatchInterrupt(const CatchInterrupt&) = delete;
  CatchInterrupt& operator=(const CatchInterrupt&) = delete;
  static bool Caught() { return caught_; }

 private:
  // The flag is static because a captureless handler can reach no instance. sig_atomic_t makes the
  // handler's write well-defined.
  static inline volatile std::sig_atomic_t caught_ = false;
  struct sigaction old_ {};
};

}  // namespace

// Only the tool's own listener on this machine may get the code: plain http on the
// loopback address, no proxy, no redirect followed.
[[nodiscard]] Status submitAWSCallback(const std::string& url) {
  auto answer = platform::GetLoopback(url, std::chrono::seconds(5));
  if (!answer) return Fail(answer.error());
  // Any status below 400 counts as accepted, including a redirect, since redirects are not
  // followed.
  if (answer->code < 400) return {};
  // A 400 gets the hint about an expired session, because the user can fix that by signing in
  // again.
  if (answer->code == 400) {
    return Fail(
        platform::Sprintf("callback returned %s (tip: this usually means your AWS session expired; re-open the "
                          "login URL and fully sign in again)",
                          answer->status));
  }
  return Fail(platform::Sprintf("callback returned %s", answer->status));
}

void AWSProvider::SetLoginForTest(LoginStarter starter, std::chrono::milliseconds urlWait,
                                  std::chrono::milliseconds callbackWait) {
  // An empty starter makes authenticateWithLogin start the real `aws login`.
  startLogin_ = std::move(starter);
  loginURLWait_ = urlWait;
  loginCallbackWait_ = callbackWait;
}

Status AWSProvider::authenticateWithLogin() {
  Console& c = console_;
  // Version 1 of the tool has no `login`: it prints a usage text whose https address (the
  // install page) would be shown as the sign-in address.
  auto version = c.Run(newAWSCommand({"--version"}));
  if (!version) return Wrapped("failed to run aws --version", version.error());
  // Version 1 prints "aws-cli/1.x ..." first; for example, "aws-cli/1.29.0 Python/3.11" fails
  // here.
  if (platform::Trim(version->combined()).starts_with("aws-cli/1.")) {
    return Fail("aws login needs version 2 of the AWS CLI");
  }
  // This may prompt for a region before the login starts.
  if (auto ok = ensureAWSRegionConfigured(); !ok) return ok;
  c.Print("[*] Starting AWS login...\n");
  c.Print("[*] This will display a URL. Open it in any browser to authenticate.\n\n");

  auto started =
      startLogin_ ? startLogin_(newAWSCommand({"login"})) : platform::StreamingChild::Start(newAWSCommand({"login"}));
  if (!started) return Wrapped("failed to start aws login", started.error());
  std::shared_ptr<platform::StreamingChild> child = std::move(*started);
  auto st = std::make_shared<LoginState>();
  // Each task copies st, and the waiter also copies child, so neither is freed while a task still
  // uses it.
  platform::Job outReader(*pool_, [fd = child->outFd(), st, &c] { ReadPipe(fd, st, c); });
  platform::Job errReader(*pool_, [fd = child->errFd(), st, &c] { ReadPipe(fd, st, c); });
  platform::Job waiter(*pool_, [child, st] {
    platform::RunResult r = child->Wait();
    std::lock_guard lock(st->mu);
    st->exit = r;
    st->cv.notify_all();
  });
  // Every way out stops the tool's whole group and ends the tasks; an abandoned console
  // read gives up before it takes anything.
  struct Cleanup {
    std::shared_ptr<platform::StreamingChild> child;
    std::shared_ptr<LoginState> st;
    platform::Job& out;
    platform::Job& err;
    platform::Job& waiter;
    // The tool is stopped first so that Wait can return, and the waiter is joined before stop is
    // set. The readers then end at end of file or on their next poll. Cleanup is declared after
    // the jobs, so it runs before their destructors.
    ~Cleanup() {
      child->Stop();
      waiter.Wait();
      NoteToolChange("aws");  // a sign-in changes what every later call answers
      st->stop = true;
      out.Wait();
      err.Wait();
    }
  } cleanup{child, st, outReader, errReader, waiter};

  // A nonzero exit becomes an error, wrapped with the exit details from ExitError.
  auto exitStatus = [](const platform::RunResult& r) -> Status {
    if (r.ok()) return {};
    return Wrapped("aws login failed", platform::ExitError(r));
  };
  // Success is printed only when the tool exited cleanly.
  auto finished = [&](const platform::RunResult& r) -> Status {
    if (auto ok = exitStatus(r); !ok) return ok;
    c.Print("[+] AWS login successful!\n");
    return {};
  };

  std::string url;
  {
    std::unique_lock lock(st->mu);
    // The wait ends when the tool shows an address or exits. The predicate is false only on
    // timeout: with the 50 s default, the message reads "waited 50 seconds".
    if (!st->cv.wait_for(lock, loginURLWait_, [&] { return st->url || st->exit; })) {
      return Fail(platform::Sprintf("timeout waiting for AWS login URL (waited %d seconds)",
                                    std::chrono::duration_cast<std::chrono::seconds>(loginURLWait_).count()));
    }
    // The tool exited before it showed an address, so its exit status decides the result.
    if (!st->url) {
      platform::RunResult r = *st->exit;
      // The lock is released before finished runs, since finished prints to the console.
      lock.unlock();
      return finished(r);
    }
    url = *st->url;
  }
  c.Print("\n[*] Login URL (copy to any browser):\n" + url + "\n\n");
  c.Print("[*] After signing in, your browser will redirect to a localhost URL.\n");
  c.Print("[*] It will look like: http://127.0.0.1:<port>/oauth/callback?code=...&state=...\n\n");
  c.Print("[*] Copy that ENTIRE URL from your browser's address bar and paste it here:\n");
  c.Print("[*] If the CLI and browser are on the same machine, this can complete automatically.\n");
  c.Print("[*] Otherwise, press Enter after pasting to submit the callback.\n");
  c.Print(
      "[*] Tip: If you see \"callback returned 400 Bad Request\", your AWS session likely expired — re-open the "
      "login URL and complete a full sign-in (not just \"Continue\").\n");
  c.Print("> ");

  // ReadPaste gets the stop test so that an abandoned read can give up, as the comment above
  // Cleanup requires.
  platform::Job reader(*pool_, [st, &c] {
    auto line = c.ReadPaste([st] { return st->stop.load(); });
    std::lock_guard lock(st->mu);
    st->pasted = std::move(line);
    st->cv.notify_all();
  });
  // JoinReader is declared last, so it runs first on the way out: it sets stop, which also ends
  // the pipe readers' loops, and joins the console read before Cleanup stops the tool.
  struct JoinReader {
    std::shared_ptr<LoginState> st;
    platform::Job& t;
    ~JoinReader() {
      st->stop = true;
      t.Wait();
    }
  } joinReader{st, reader};

  std::string pasted;
  {
    std::unique_lock lock(st->mu);
    // There is no timeout here. If the browser's call-back reaches the tool directly, the tool
    // exits and ends this wait without a paste.
    st->cv.wait(lock, [&] { return st->pasted || st->exit; });
    if (!st->pasted) {
      platform::RunResult r = *st->exit;
      lock.unlock();
      return finished(r);
    }
    // The reader finished with no line, meaning input ended.
    if (!*st->pasted) return Wrapped("failed to read input", Error("end of input"));
    pasted = **st->pasted;
  }
  // An empty result from SanitizeCallbackURL means nothing usable was pasted.
  const std::string callback = aws::SanitizeCallbackURL(pasted);
  if (callback.empty()) return Fail("no URL provided");
  if (auto ok = submitAWSCallback(callback); !ok) return Wrapped("failed to submit callback", ok.error());

  c.Print("[*] Callback submitted, waiting for AWS to complete...\n");
  // Ctrl-C is caught only during this final wait; earlier it keeps its usual action.
  CatchInterrupt interrupt;
  // With the 30 s default, the tool has that long after the call-back to exit on its own.
  const auto deadline = std::chrono::steady_clock::now() + loginCallbackWait_;
  for (;;) {
    std::unique_lock lock(st->mu);
    if (st->exit) {
      platform::RunResult r = *st->exit;
      lock.unlock();
      return finished(r);
    }
    if (CatchInterrupt::Caught()) {
      lock.unlock();
      child->Stop();
      return Fail("aws login canceled");
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    // The 50 ms wait makes the loop recheck the Ctrl-C flag and the deadline regularly even when
    // nothing is signalled.
    st->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  // If the tool has not exited by the deadline, a caller-identity query decides the result. If it
  // succeeds, the sign-in counts and Cleanup stops the still-running tool.
  if (runner_->Run({"sts", "get-caller-identity", "--output", "json"}).ok()) {
    c.Print("[+] AWS login successful!\n");
    return {};
  }
  child->Stop();
  return Fail("aws login timed out after callback");
}

Result<std::string> AWSProvider::EnsureKeyPair(const std::string& region) {
  // The region is checked before it is used in tool arguments and in key file names.
  if (!aws::LooksLikeRegion(region)) return Fail("invalid region '" + region + "'");
  std::string userKey;
  {
    std::shared_lock lock(cacheMu_);
    userKey = sshPublicKey_;
  }
  // Keys are compared in normalized form. An empty result means no user key is set.
  const std::string mine = ssh::NormalizePublicKey(userKey);
  auto use = [&](const std::string& n) -> Result<std::string> {
    std::unique_lock lock(cacheMu_);
    sshKeyName_ = n;
    return n;
  };
  auto describe = [&](const std::string& n) {
    return runner_->Run({"ec2", "describe-key-pairs", "--key-names", n, "--include-public-key", "--region", region,
                         "--output", "json"});
  };
  auto import = [&](const std::string& n) -> Status {
    aws::Log(platform::Sprintf("Importing SSH key as %s", n));
    auto file = platform::TempFile::Create("tarnwig-pubkey-*.pub", std::string(platform::Trim(userKey)) + "\n");
    if (!file) {
      aws::Log(platform::Sprintf("Failed to create temp file for key: %s", file.error().what()));
      return Fail(file.error());
    }
    CommandOutput r = runner_->Run({"ec2", "import-key-pair", "--key-name", n, "--public-key-material",
                                    "fileb://" + file->path(), "--region", region});
    if (!r.ok()) {
      aws::Log(platform::Sprintf("Failed to import key pair: %s", r.error->what()));
      return Fail(*r.error);
    }
    return {};
  };

  const std::string name = kAWSKeyPairName;
  aws::Log(platform::Sprintf("EnsureKeyPair: checking %s in region %s", name, region));
  // A successful describe means a pair with this name already exists in the region.
  if (CommandOutput r = describe(name); r.ok()) {
    auto theirs = aws::ParseKeyPairPublicKey(r.output);
    // The name alone proves nothing: a pair made elsewhere holds a key this user lacks.
    if (mine.empty() || (theirs && ssh::NormalizePublicKey(*theirs) == mine)) {
      aws::Log(platform::Sprintf("Key pair %s already exists in %s", name, region));
      return use(name);
    }
    // SecondKeyName derives the other name from the user's key.
    auto second = SecondKeyName(name, userKey);
    if (!second) return Wrapped("failed to import key pair", second.error());
    const std::string alt = *second;
    aws::Log(platform::Sprintf("Key pair %s holds another key; using %s", name, alt));
    // If the other name also holds a different key, this fails; no third name is tried.
    if (CommandOutput a = describe(alt); a.ok()) {
      auto key = aws::ParseKeyPairPublicKey(a.output);
      if (key && ssh::NormalizePublicKey(*key) == mine) return use(alt);
      return Fail(platform::Sprintf("key pair %s in %s holds another key", alt, region));
    }
    if (auto ok = import(alt); !ok) return Wrapped("failed to import key pair", ok.error());
    return use(alt);
  }
  // If the pair does not exist and the user has a key, it is imported under the main name. If that
  // import fails, the code falls through to let AWS create a new pair.
  if (!mine.empty() && import(name)) return use(name);

  aws::Log(platform::Sprintf("Creating new key pair %s", name));
  // Querying KeyMaterial as text makes the output the new private key alone.
  CommandOutput r = runner_->Run(
      {"ec2", "create-key-pair", "--key-name", name, "--region", region, "--query", "KeyMaterial", "--output", "text"});
  if (!r.ok()) return Wrapped("failed to create key pair", *r.error);
  auto saved = SavePrivateKey(region, r.output);
  if (!saved) {
    // A pair whose private key exists nowhere would serve every later box of the region.
    (void)runner_->Run({"ec2", "delete-key-pair", "--key-name", name, "--region", region});
    return Wrapped("failed to save private key", saved.error());
  }
  aws::Log(platform::Sprintf("Saved private key to %s", *saved));
  return use(name);
}

void AWSProvider::SetSSHKey(const std::string& publicKey) {
  std::unique_lock lock(cacheMu_);
  sshPublicKey_ = publicKey;
}

Status AWSProvider::Authenticate() {
  Console& c = console_;
  c.Print("\n[*] AWS CLI Authentication\n\n");
  // The login's own error is not shown; any failure leads to the manual choices below.
  if (authenticateWithLogin()) {
    forgetAuth();
    return {};
  }
  c.Print("\n[!] Automatic login unavailable. AWS SSO requires manual setup.\n\n");
  c.Print("[!] Choose an authentication option:\n");
  c.Print("    1. Configure SSO (if your org uses IAM Identity Center)\n");
  c.Print("    2. Use Access Keys (for personal accounts)\n\n");
  c.Print("Choose [1/2]: ");
  // Any answer other than "1", including an empty line, takes the access-key path.
  const std::string choice = platform::FirstWord(c.ReadLine());
  // The interactive runs get the same extra environment as every other aws command.
  const auto env = newAWSCommand({}).extraEnv;
  if (choice == "1") {
    c.Print("\n[*] Configuring AWS SSO...\n");
    c.Print("[*] You'll need your SSO start URL (e.g., https://my-company.awsapps.com/start)\n\n");
    auto st = c.RunInteractive({"aws", "configure", "sso"}, env);
    if (!st) return Wrapped("aws configure sso failed", st.error());
    // A nonzero exit is reported with the code "exit" and its status in the message.
    if (*st != 0) return Wrapped("aws configure sso failed", Error(fmt::format("exit status {}", *st), "exit"));
    c.Print("[+] AWS SSO configured!\n");
  } else {
    c.Print("\n[*] Running 'aws configure'...\n");
    c.Print("[*] You'll need your AWS Access Key ID and Secret Access Key.\n");
    c.Print("[*] Get these from: AWS Console → IAM → Users → Security credentials\n\n");
    auto st = c.RunInteractive({"aws", "configure"}, env);
    if (!st) return Wrapped("aws configure failed", st.error());
    if (*st != 0) return Wrapped("aws configure failed", Error(fmt::format("exit status {}", *st), "exit"));
    c.Print("[+] AWS configured!\n");
  }
  // Clearing the remembered answer makes the next IsAuthenticated ask the tool again instead of
  // reusing an answer from before the sign-in.
  forgetAuth();
  return {};
}

Status AWSProvider::ensureAWSRegionConfigured() {
  Console& c = console_;
  platform::RunOptions o = newAWSCommand({"configure", "get", "region"});
  auto r = c.Run(o);
  // A region counts as set only if the command succeeds and prints something other than white
  // space.
  bool set = r && r->ok() && !platform::Trim(r->out).empty();
  if (!set) {
    // AWS_DEFAULT_REGION is the fallback when no region is configured.
    const char* env = std::getenv("AWS_DEFAULT_REGION");
    set = env && !platform::Trim(env).empty();
  }
  if (set) return {};
  c.Print("[*] AWS region is not set yet.\n");
  c.Print("Enter AWS region (default: us-east-1): ");
  std::string region(platform::Trim(c.ReadLine()));
  if (region.empty()) region = "us-east-1";
  // The typed region is validated before it becomes an argument of `aws configure set`.
  if (!aws::LooksLikeRegion(region)) return Fail("failed to set AWS region: invalid region '" + region + "'");
  auto st = c.RunInteractive({"aws", "configure", "set", "region", region}, o.extraEnv);
  if (!st) return Wrapped("failed to set AWS region", st.error());
  if (*st != 0) return Wrapped("failed to set AWS region", Error(fmt::format("exit status {}", *st), "exit"));
  return {};
}

}  // namespace tarnwig::cloud
