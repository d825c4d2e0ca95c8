// One background polling thread with a running flag: started at most once
// at a time, stopped by clearing the flag, and never two pollers at once.
//
// Each start gets a new generation. A thread polls while the flag is set and
// its own generation is current, so a stop followed at once by a start ends
// the old thread at its next check. The start itself never waits for that:
// the new thread does, before its body begins. A caller may hold locks that
// the old thread still needs to end its pass (the hotkeys' slot while the
// old key thread waits for the controller state), and a start that joined
// it under them could wait for good.
//
// Threads: every method may be called from any thread. The owner keeps the
// helper alive for as long as its thread runs (the thread's body usually
// holds a shared reference to the owner's state). Each thread joins the one
// before it, and `end` joins the newest, so every thread made is joined.
//
// Lock order: the thread handle, then the flag. The new thread joins the old
// one holding neither; `end` joins holding only the handle, which a running
// body never takes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumisk {

class PollingThread {
 public:
  // What a running thread sees of its helper.
  class Run {
   public:
    // True while the flag is set and this thread's generation is current.
    bool active() const;
    // Clears the flag when this thread's generation is still current: a
    // thread that cannot poll never leaves the owner reported as running.
    void give_up() const;

   private:
    friend class PollingThread;
    Run(PollingThread& owner, std::uint64_t generation) : m_owner(&owner), m_generation(generation) {}
    PollingThread* m_owner;
    std::uint64_t m_generation;
  };

  enum class Started { New, AlreadyRunning };

  PollingThread() = default;
  // Ends the thread and waits for it (at most one pass).
  ~PollingThread();
  PollingThread(const PollingThread&) = delete;
  PollingThread& operator=(const PollingThread&) = delete;

  // Starts `body` on a new thread unless the flag is set, and returns at
  // once. A previous thread that has not yet seen its end is waited for by
  // the new thread before `body` runs. When the system refuses a thread, the
  // flag is cleared and the error is its text.
  std::expected<Started, std::string> start(std::function<void(const Run&)> body);
  // Clears the flag; the thread ends at its next check.
  void stop();
  // Clears the flag, ends the generation and waits for the thread and the
  // ones before it. Called by a thread's own body (its owner's last
  // reference dropped there), it leaves that thread to end by itself.
  void end();
  bool is_running() const;

 private:
  mutable std::mutex m_running_mutex;  // m_running and m_generation
  bool m_running = false;
  std::uint64_t m_generation = 0;

  std::mutex m_thread_mutex;  // the newest thread's handle
  std::thread m_thread;
};

}  // namespace lumisk
