// Background work, one way for every source: a run gate that says whether a
// body may go on and wakes it the moment it may not, and a tick schedule
// whose catch-up after a late tick is named, not implied.
//
// A source owns one RunGate, a handle: copies share its runs (a copy of a
// source's state, or of a manager, sees the same run). Each start that finds no run going begins one
// and hands its Run to the body; a start while a run goes gets nothing, so
// there is one live body at most. A stop ends the run and wakes every wait
// of it at once, on a thread (wait_until) or in a coroutine (async_wait_until):
// nothing sleeps in slices to notice it. A stop followed at once by a start
// begins a new run while the old body is still finishing its pass; the old
// body's Run is no longer active, so it ends at its next look.
//
//   auto run = gate.begin();           // under the source's own lock, if any
//   if (!run) return;                  // a body is live already
//   co_spawn(ticker, poll(*run), …);   // or PollingThread for a device reader
//   …
//   TickSchedule ticks(period, CatchUp::Skip);
//   while (co_await run.async_wait_until(ticks.next())) { one pass }
//
// Threads: every member may be called from any thread. A gate's lock is held
// only inside its own calls, never while a body works, so it may be taken
// under a source's lock (never the other way round).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace lumisk {

using SteadyClock = std::chrono::steady_clock;

class RunGate {
 public:
  struct Core;

  // What a body sees of its run. Copies share the run.
  class Run {
   public:
    // True until a stop, a give_up or a newer run ends this one.
    bool active() const;
    // Blocks the calling thread until `at` or the end of the run, whichever
    // comes first; true when `at` came with the run still active.
    bool wait_until(SteadyClock::time_point at) const;
    // The same in a coroutine, on a timer of the coroutine's executor: the
    // end of the run cancels that timer at once.
    boost::asio::awaitable<bool> async_wait_until(SteadyClock::time_point at) const;
    // Ends this run if it is still the current one: a body that cannot go on
    // never leaves its source reported as running.
    void give_up() const;

   private:
    friend class RunGate;
    Run(std::shared_ptr<Core> core, std::uint64_t number) : m_core(std::move(core)), m_number(number) {}
    std::shared_ptr<Core> m_core;
    std::uint64_t m_number;
  };

  RunGate();

  // A new run, or nothing while one is going.
  std::optional<Run> begin() const;
  // Ends the run, if any, and wakes its waits.
  void stop() const;
  bool is_running() const;

 private:
  std::shared_ptr<Core> m_core;
};

// How a periodic schedule treats a tick that comes late (a busy thread, a
// pass longer than the period, a suspended machine).
enum class CatchUp {
  // Ticks stay at whole periods from the start: the ones missed are due at
  // once, back to back.
  Burst,
  // Once a tick is late, the next is due a whole period after the call that
  // finds it late: what was missed is not made up, and two passes never come
  // back to back.
  Skip,
  // The period is a pause after each pass: the next tick is one period after
  // the call that asks for it, so the pass's own time adds to the period.
  Pause,
};

// The due times of one periodic schedule; the first is the moment it is made.
// A period under 1 ms counts as 1 ms: a schedule never spins.
class TickSchedule {
 public:
  TickSchedule(SteadyClock::duration period, CatchUp rule);

  // When the next tick is due; called once a tick, after the pass before it
  // (Pause counts from that call).
  SteadyClock::time_point next();
  // A new pause from the next tick on, for a Pause schedule whose interval
  // the user may change; 0 pauses 1 ms, never a busy loop.
  void set_period(SteadyClock::duration period);

 private:
  SteadyClock::duration m_period;
  CatchUp m_rule;
  SteadyClock::time_point m_start;
  std::int64_t m_ticks = 0;
  SteadyClock::time_point m_next;
};

}  // namespace lumisk
