#include "internal/tui/application.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarnwig::tui {

using platform::Fail;
using platform::Wrapped;

struct Application::Post {
  std::function<void()> fn;
  bool done = false;
};

Application::Application() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Application::Application(std::shared_ptr<Screen> screen) : Application() { screen_ = std::move(screen); }

Application::~Application() { Stop(); }

void Application::SetRoot(WidgetPtr root) {
  root_ = std::move(root);
  if (root_) SetFocus(root_);
}

bool Application::OnLoopThread() const { return loopThread_.load() == std::this_thread::get_id(); }

void Application::MarkLoopThread() {
  if (!running_) loopThread_.store(std::this_thread::get_id());
}

void Application::Wake() {
  uint64_t one = 1;
  if (wakeFd_) (void)!::write(wakeFd_.get(), &one, sizeof one);
}

Status Application::QueueUpdateDraw(std::function<void()> fn) {
  if (OnLoopThread())
    return Fail("an update posted and awaited on the UI loop thread would wait for itself", "loop-thread");
  auto post = std::make_shared<Post>();
  post->fn = std::move(fn);
  std::unique_lock lock(mu_);
  if (stopped_) return Fail("the UI loop has stopped", "stopped");
  bool first = queue_.empty();
  queue_.push_back(post);
  // Woken outside the lock, so the loop does not wake only to block on it. A queue that
  // was not empty has a wake-up pending already.
  if (first) {
    lock.unlock();
    Wake();
    lock.lock();
  }
  cv_.wait(lock, [&] { return post->done || stopped_; });
  if (!post->done) return Fail("the UI loop has stopped", "stopped");
  return {};
}

void Application::QueueUpdate(std::function<void()> fn) {
  auto post = std::make_shared<Post>();
  post->fn = std::move(fn);
  bool first;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    first = queue_.empty();
    queue_.push_back(post);
  }
  if (first) Wake();
}

void Application::Stop() {
  stopRequested_ = true;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  Wake();
}

int Application::RunBatch() {
  std::vector<std::shared_ptr<Post>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  if (batch.empty()) return 0;
  for (auto& p : batch)
    if (p->fn) p->fn();
  Draw();
  {
    std::lock_guard lock(mu_);
    for (auto& p : batch) p->done = true;
  }
  cv_.notify_all();
  return int(batch.size());
}

int Application::RunPending() {
  MarkLoopThread();
  return RunBatch();
}

int Application::RunPendingFor(std::chrono::milliseconds timeout) {
  MarkLoopThread();
  {
    std::unique_lock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (queue_.empty() && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      pollfd p{wakeFd_.get(), POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ::poll(&p, 1, int(std::max<int64_t>(1, left.count())));
      uint64_t v;
      (void)!::read(wakeFd_.get(), &v, sizeof v);
      lock.lock();
    }
  }
  return RunBatch();
}

void Application::SetFocus(WidgetPtr w) {
  if (!w) return;
  if (focus_) {
    auto old = focus_;
    old->focused_ = false;
    old->Blur();
  }
  focus_ = w;
  w->focused_ = true;
  w->Focus([this](WidgetPtr next) { SetFocus(std::move(next)); });
}

namespace {
bool FindPath(const WidgetPtr& node, const Widget* target, std::vector<WidgetPtr>& path, int depth) {
  if (!node || depth > 64) return false;
  path.push_back(node);
  if (node.get() == target) return true;
  for (const auto& c : node->Children())
    if (FindPath(c, target, path, depth + 1)) return true;
  path.pop_back();
  return false;
}
}  // namespace

std::vector<WidgetPtr> Application::FocusPath() {
  std::vector<WidgetPtr> path;
  if (!root_) return path;
  if (focus_ && FindPath(root_, focus_.get(), path, 0)) return path;
  // The focused widget left the tree: focus goes back to what the root marks.
  SetFocus(root_);
  path.clear();
  if (focus_) FindPath(root_, focus_.get(), path, 0);
  return path;
}

void Application::Route(const Event& in) {
  if (in.key == Key::Paste) {
    // Pasted text is text, not keys: no capture, table, list or button acts on it.
    auto path = FocusPath();
    if (!path.empty() && path.back()->IsTextEntry()) path.back()->HandleKey(in);
    return;
  }
  Event ev = in;
  if (capture_) {
    auto r = capture_(ev);
    if (!r) return;
    ev = *r;
  }
  auto path = FocusPath();
  if (path.empty()) return;
  for (auto& w : path) {
    if (const auto& cap = w->GetInputCapture()) {
      auto r = cap(ev);
      if (!r) return;
      ev = *r;
    }
  }
  WidgetPtr focused = path.back();
  if (focused->HandleKey(ev)) return;
  for (size_t i = path.size() - 1; i-- > 0;)
    if (path[i]->HandleChildKey(ev, *focused)) return;
}

void Application::Dispatch(const Event& ev) {
  MarkLoopThread();
  Route(ev);
  Draw();
}

void Application::DropPendingInput() {
  if (!screen_) return;
  screen_->DropInput();
  // The question reaches the terminal only at the next Present: a key that lands before
  // then was pressed before it could be seen.
  inputFenced_ = true;
}

int Application::DrainInput() {
  // Reads until the screen has nothing buffered, so nothing waits unseen. A handler that
  // drops the pending input ends this read: the rest waits, unrouted, for the drop that
  // follows the next frame.
  int read = 0;
  while (!stopRequested_ && !inputFenced_) {
    auto ev = screen_->ReadEvent();
    if (!ev) break;
    ++read;
    if (ev->type == ScreenEvent::Type::Key)
      Route(ev->key);
    else
      fullRedraw_ = true;
  }
  return read;
}

int Application::ReadInput() {
  MarkLoopThread();
  if (!screen_) return 0;
  int read = DrainInput();
  Draw();
  return read;
}

void Application::Layout() {
  if (!screen_) return;
  size_ = screen_->GetSize();
  if (grid_.Width() != size_.width || grid_.Height() != size_.height) {
    grid_.Resize(size_.width, size_.height);
    fullRedraw_ = true;
  }
}

void Application::Draw() {
  MarkLoopThread();
  if (!screen_) return;
  Layout();
  grid_.Clear();
  Canvas canvas(grid_);
  if (root_) {
    root_->SetRect(Rect{0, 0, size_.width, size_.height});
    root_->Draw(canvas);
    if (focus_) {
      canvas.SetClip(Rect{0, 0, size_.width, size_.height});
      focus_->DrawOverlay(canvas);
    }
  }
  screen_->Present(grid_, fullRedraw_);
  fullRedraw_ = false;
  if (inputFenced_) {
    // The frame is out: only keys from now on were pressed with it in sight.
    screen_->DropInput();
    inputFenced_ = false;
  }
}

bool Application::Suspend(const std::function<void()>& fn) {
  if (!screen_) return false;
  screen_->Suspend();
  try {
    if (fn) fn();
  } catch (...) {
    (void)screen_->Resume();
    throw;
  }
  auto st = screen_->Resume();
  if (!st) {
    suspendError_ = Wrapped("take the terminal back", st.error());
    stopRequested_ = true;
    Wake();
    return false;
  }
  fullRedraw_ = true;
  Draw();
  return true;
}

Status Application::Loop() {
  Draw();
  RunBatch();
  while (!stopRequested_) {
    pollfd fds[2] = {{screen_->InputFd(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    // The screen may need a read when only time has passed (a lone ESC, a paste whose end
    // never came).
    auto deadline = screen_->InputDeadline();
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = int(std::clamp<long long>(left.count(), 0, 60'000));
    }
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return Fail(std::string("poll: ") + std::strerror(errno));
    if (fds[1].revents & POLLIN) {
      uint64_t v;
      (void)!::read(wakeFd_.get(), &v, sizeof v);
    }
    // Only a readable terminal is read, or one whose time came: a wake-up for posts costs
    // no input calls.
    bool due = deadline && std::chrono::steady_clock::now() >= *deadline;
    bool input = ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) || due) && DrainInput() > 0;
    if (stopRequested_) break;
    if (input) Draw();
    RunBatch();
  }
  return suspendError_;
}

Status Application::Run() {
  if (!screen_) screen_ = NewTerminalScreen();
  {
    std::lock_guard lock(mu_);
    if (stopped_) return {};
  }
  loopThread_.store(std::this_thread::get_id());
  if (auto st = screen_->Init(); !st) {
    Stop();
    return Wrapped("start the terminal UI", st.error());
  }
  running_ = true;
  Status result;
  try {
    result = Loop();
  } catch (...) {
    running_ = false;
    screen_->Fini();
    Stop();
    throw;
  }
  running_ = false;
  screen_->Fini();
  Stop();
  return result;
}

}  // namespace tarnwig::tui
