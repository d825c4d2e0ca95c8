// One background polling thread with a running flag: started at most once
// at a time, stopped by clearing the flag, and never two pollers at once.
//
// Each start gets a new generation. A thread polls while the flag is set and
// its own generation is current, so a stop followed at once by a start ends
// the old thread at its next check. The new thread waits for the old one to
// end before its body runs; `start` itself never waits for a thread.
//
// Threads: every method may be called from any thread. The owner keeps the
// helper alive for as long as its thread runs (the thread's body usually
// holds a shared reference to the owner's state).
//
// Locks: `start`, `stop` and `is_running` may be called under any lock of
// the caller, also one that the thread's body takes: none of them waits for
// a thread. `end` (and so the destructor) waits for the thread's last pass:
// call it holding no lock that the body takes. Inside, the thread handle's
// lock comes before the flag's; the body's thread takes the flag's alone.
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
  // Each thread carries `name` (at most 15 bytes are kept), so that a
  // process listing or a profile tells the pollers apart.
  explicit PollingThread(std::string name) : m_name(std::move(name)) {}
  // Ends the thread and waits for it (at most one pass).
  ~PollingThread();
  PollingThread(const PollingThread&) = delete;
  PollingThread& operator=(const PollingThread&) = delete;

  // Starts `body` on a new thread unless the flag is set; returns at once.
  // The new thread runs `body` once the previous thread, if any, has ended.
  // When the system refuses a thread, the flag is cleared and the error is
  // its text.
  std::expected<Started, std::string> start(std::function<void(const Run&)> body);
  // Clears the flag; the thread ends at its next check.
  void stop();
  // Clears the flag, ends the generation and waits for the thread.
  void end();
  bool is_running() const;

 private:
  mutable std::mutex m_running_mutex;  // m_running and m_generation
  bool m_running = false;
  std::uint64_t m_generation = 0;

  std::string m_name;

  std::mutex m_thread_mutex;  // the thread handle; held across the join of `end`, never by the thread
  std::thread m_thread;
};

}  // namespace lumisk
