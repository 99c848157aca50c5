/*
 * Stamps standard-logger text with the local time and sends it to stderr, to stdout and the
 * activity log, or to the activity log alone. A process-wide atomic target holds the choice; the
 * two switch functions set it, and it applies from the next message on. The line is built in full
 * before the lock is taken, so messages from several threads never interleave.
 */
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "internal/activitylog/activitylog.hpp"
#include "internal/activitylog/internal.hpp"

namespace tarnwig::activitylog {
namespace {

enum class Target { kStderr, kConsoleAndLog, kLogOnly };

// Starts at stderr and stays there until one of the switch functions is called.
std::atomic<Target> target{Target::kStderr};

std::mutex& outputMutex() {
  // Allocated and never freed, so the mutex still exists while static objects are destroyed at
  // exit.
  static std::mutex* mu = new std::mutex;
  return *mu;
}

}  // namespace

void StdLogText(std::string_view text) {
  std::string line = internal::FormatLocal(internal::Now(), "%Y/%m/%d %H:%M:%S ");
  line.append(text);
  // The time stamp makes line non-empty, so back() always has a character to check; a missing
  // final newline is added.
  if (line.back() != '\n') line.push_back('\n');
  // One message is written whole to each output before the next one starts.
  std::lock_guard lk(outputMutex());
  switch (target.load()) {
    case Target::kStderr: std::fwrite(line.data(), 1, line.size(), stderr); break;
    case Target::kConsoleAndLog:
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      // A fresh LogWriter is made for each message; the line already carries its time stamp and
      // newline.
      LogWriter{}.Write(line);
      break;
    case Target::kLogOnly: LogWriter{}.Write(line); break;
  }
}

void MirrorStandardLoggerToConsole() { target.store(Target::kConsoleAndLog); }

void RedirectStandardLogger() { target.store(Target::kLogOnly); }

}  // namespace tarnwig::activitylog
