#include "internal/platform/pty_run.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace tarnwig::platform {
namespace {

std::mutex gHostMu;
// Never destroyed: a run may still end while the process exits.
std::shared_ptr<RunTerminalHost>& host() {
  static auto* h = new std::shared_ptr<RunTerminalHost>;
  return *h;
}
std::atomic<std::uint64_t> gLeases{0};

}  // namespace

void SetRunTerminalHost(std::shared_ptr<RunTerminalHost> h) {
  std::shared_ptr<RunTerminalHost> old;
  {
    std::lock_guard lock(gHostMu);
    old = std::exchange(host(), std::move(h));
  }
  // `old` goes here, outside the lock: its end may wait for its own work.
}

std::unique_ptr<RunTerminalLease> RunTerminalLease::Open(const std::string& program, std::chrono::milliseconds limit) {
  std::shared_ptr<RunTerminalHost> h;
  {
    std::lock_guard lock(gHostMu);
    h = host();
  }
  if (!h) return nullptr;
  // Close-on-exec: a child started by another thread meanwhile must not hold them.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return nullptr;
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return nullptr;
  // Held open here, so the tool's exit never hangs the master up before the host is done.
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return nullptr;
  (void)::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  std::unique_ptr<RunTerminalLease> lease(
      new RunTerminalLease(std::move(h), std::move(master), std::move(slave), name));
  const auto slash = program.rfind('/');
  lease->host_->Began(lease->id_, {.tool = slash == std::string::npos ? program : program.substr(slash + 1),
                                   .master = lease->master_.get(),
                                   .slave = lease->slave_.get(),
                                   .limit = limit});
  return lease;
}

RunTerminalLease::RunTerminalLease(std::shared_ptr<RunTerminalHost> host, UniqueFd master, UniqueFd slave,
                                   std::string path)
    : host_(std::move(host)),
      id_(++gLeases),
      master_(std::move(master)),
      slave_(std::move(slave)),
      path_(std::move(path)) {}

RunTerminalLease::~RunTerminalLease() { End(false); }

void RunTerminalLease::End(bool cutOff) {
  if (ended_) return;
  ended_ = true;
  host_->Ended(id_, cutOff);
  master_.reset();
  slave_.reset();
}

}  // namespace tarnwig::platform
