// Application: the one UI loop, its update queue, the root widget and the focus.
//
// Run() takes the terminal and loops on its thread (the loop thread) until Stop().
// Other threads change widgets only through QueueUpdateDraw: closures run in order on
// the loop, then the screen is redrawn once, then every waiter of the batch returns.
// The loop sleeps in poll() on the terminal and a wake-up eventfd.
//
// Test harness (no thread needed): build the widgets, SetRoot, then Dispatch(key) routes
// a key exactly as the loop does and redraws; Draw() lays out and presents; RunPending()
// runs queued updates as the loop would. Use them only while Run is not running; the
// calling thread then counts as the loop thread. Read the result from the MemoryScreen.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/error.hpp"
#include "internal/platform/unique_fd.hpp"
#include "internal/tui/screen.hpp"
#include "internal/tui/widget.hpp"

namespace tarnwig::tui {

class Application {
 public:
  // Uses the real terminal (created at Run).
  Application();
  explicit Application(std::shared_ptr<Screen> screen);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // The widget filling the screen; it gets the focus.
  void SetRoot(WidgetPtr root);

  // Takes the terminal and loops until Stop. Fails only when the terminal cannot be set
  // up. The terminal is given back on return, on an exception (rethrown) and on signals.
  [[nodiscard]] Status Run();
  // Ends Run soon; any thread. Pending and later posts are released at once.
  void Stop();

  // Any thread but the loop: runs fn on the loop, redraws, then returns. An empty fn is a
  // redraw-and-wait. Posts before Run wait for it. Errors (nothing run): code "stopped"
  // after Stop, "loop-thread" when called on the loop thread (it would wait for itself).
  [[nodiscard]] Status QueueUpdateDraw(std::function<void()> fn = {});
  // Any thread, also the loop: queues fn without waiting; the batch ends with a redraw.
  void QueueUpdate(std::function<void()> fn);

  // Loop thread: gives the real terminal to fn (cooked mode, cursor on), then takes it
  // back with a full repaint and the size read again. False when the terminal could not
  // be taken back (Run then returns that error).
  bool Suspend(const std::function<void()>& fn);

  // Loop thread: focus to w, or to the item a container marks for focus.
  void SetFocus(WidgetPtr w);
  WidgetPtr GetFocus() const { return focus_; }
  // True when the focused widget is a text-entry field.
  bool FocusIsTextEntry() const { return focus_ && focus_->IsTextEntry(); }

  // Loop thread: what was typed or pasted before the next frame is on the terminal
  // answers nothing. The rest of the input being handled and all the terminal holds are
  // dropped now, nothing more is routed until the next Present, and what came meanwhile
  // is dropped right after it. A question whose answer changes something calls it as it
  // opens, so only keys pressed after it showed answer it.
  void DropPendingInput();

  // Sees every key first (a paste is no key: it goes to a focused text-entry field only).
  void SetInputCapture(InputCapture capture) { capture_ = std::move(capture); }

  // Loop thread: lays out and presents now.
  void Draw();

  // Test harness (see top). Dispatch routes one key and redraws.
  void Dispatch(const Event& ev);
  // Routes every event the screen has waiting, as the loop does with what one read
  // brings, then redraws; returns how many were read.
  int ReadInput();
  // Runs the updates queued so far as one batch (then redraws and releases waiters);
  // returns how many ran.
  int RunPending();
  // Waits up to timeout for at least one queued update, then RunPending(); returns how many ran.
  int RunPendingFor(std::chrono::milliseconds timeout);

 private:
  struct Post;
  void Route(const Event& ev);
  int DrainInput();
  void Layout();
  void Wake();
  int RunBatch();
  std::vector<WidgetPtr> FocusPath();
  void MarkLoopThread();
  bool OnLoopThread() const;
  [[nodiscard]] Status Loop();

  std::shared_ptr<Screen> screen_;
  WidgetPtr root_;
  WidgetPtr focus_;
  InputCapture capture_;
  CellGrid grid_;
  Size size_;
  bool fullRedraw_ = true;
  // Set by DropPendingInput: input is not routed until a frame has been presented.
  bool inputFenced_ = false;
  Status suspendError_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Post>> queue_;
  bool stopped_ = false;
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::thread::id> loopThread_{};
  bool running_ = false;
  platform::UniqueFd wakeFd_;
};

}  // namespace tarnwig::tui
