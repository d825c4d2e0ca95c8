// The node runs one root event may cause. A root event is one that comes
// from outside the engine's own propagation: a trigger command, a trigger
// source's event, a keyboard shortcut. The nodes the event itself starts
// take nothing: they all run, however many an event matches. Every run they
// cause, along edges, through targets a node names and through the
// ExecuteNode events a running node posts, takes one run from the event's
// budget before it is started, so one event runs its own nodes and at most
// kMaxRuns more.
//
// The depth bound alone does not stop a cycle with two paths (a node with
// two edges to itself doubles its runs at every hop); the budget bounds the
// total. When it is spent the cascade stops, with one log line per root
// event.
//
// Thread safety: the runs of one cascade take from it from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumisk {

class RunBudget {
 public:
  static constexpr std::uint32_t kMaxRuns = 1024;

  // Takes one run. False once all are spent; the first refusal logs
  // "[GraphProcessor] Run budget of 1024 nodes spent, stopping propagation".
  bool take();
  std::uint32_t taken() const { return m_taken.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> m_taken{0};
  std::atomic<bool> m_reported{false};
};

}  // namespace lumisk
