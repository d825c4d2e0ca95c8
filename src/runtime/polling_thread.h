// One background polling thread under a run gate (runtime/background.h):
// started at most once at a time, stopped by ending the run, and never two
// pollers at once.
//
// Each start begins a new run. A thread polls while its run is active, so a
// stop followed at once by a start ends the old thread at its next check,
// and a stop wakes a thread waiting in its run's wait_until at once. The
// start itself never waits for the old thread: the new thread does, before
// its body begins. A caller may hold locks that the old thread still needs
// to end its pass (the hotkeys' slot while the old key thread waits for the
// controller state), and a start that joined it under them could wait for
// good.
//
// Threads: every method may be called from any thread. Each thread joins the
// one before it, and `end` joins the newest, so every thread made is joined.
// A body that drops its owner's last reference ends the helper on its own
// thread, which cannot wait for itself: the thread is then let go to the
// process (runtime/kept_thread.h), which joins it once it has ended.
//
// Lock order: the thread handle, then the gate. The new thread joins the old
// one holding neither; `end` joins holding only the handle, which a running
// body never takes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/background.h"
#include "runtime/kept_thread.h"

namespace lumisk {

class PollingThread {
 public:
  // What a running thread sees of its helper: `active()`, `wait_until(at)`
  // and `give_up()` (a thread that cannot poll never leaves the owner
  // reported as running).
  using Run = RunGate::Run;

  enum class Started { New, AlreadyRunning };

  PollingThread() = default;
  // Ends the thread and waits for it (at most one pass).
  ~PollingThread();
  PollingThread(const PollingThread&) = delete;
  PollingThread& operator=(const PollingThread&) = delete;

  // Starts `body` on a new thread unless a run is going, and returns at
  // once. A previous thread that has not yet seen its end is waited for by
  // the new thread before `body` runs. When the system refuses a thread, the
  // run ends and the error is its text.
  std::expected<Started, std::string> start(std::move_only_function<void(const Run&)> body);
  // Ends the run; the thread ends at its next check.
  void stop();
  // Ends the run and waits for the thread and the ones before it.
  void end();
  bool is_running() const;

 private:
  RunGate m_gate;
  std::mutex m_thread_mutex;  // the newest thread's handle
  KeptThread m_thread;
};

}  // namespace lumisk
