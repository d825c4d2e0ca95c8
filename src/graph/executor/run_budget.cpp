/*
 * Counts runs against a fixed limit with lock-free atomics.
 */
#include "graph/executor/run_budget.h"

#include "runtime/log.h"

namespace lumisk {

bool RunBudget::take() {
  std::uint32_t taken = m_taken.load(std::memory_order_relaxed);
  while (taken < kMaxRuns) {
    // A failed exchange reloads `taken`, so the loop tests the limit again and never counts past
    // it.
    if (m_taken.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed)) return true;
  }
  if (!m_reported.exchange(true, std::memory_order_relaxed)) {
    log("[GraphProcessor] Run budget of {} nodes spent, stopping propagation", kMaxRuns);
  }
  return false;
}

}  // namespace lumisk
