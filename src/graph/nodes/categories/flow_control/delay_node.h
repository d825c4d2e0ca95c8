// "delay": yields Stop at once; a background task waits `delayMs`
// (default 1000; a wait too long for the clock lasts until the clock's end)
// and then posts the connected nodes through the queue. Stopping the
// processor that ran it ends the wait without posting. Its runs are not
// logged by the engine.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

class DelayNode : public FlowControlNodeExecutor<DelayNode> {
 public:
  static constexpr std::uint64_t kDefaultDelayMs = 1000;
  NodeTask execute_flow_control(const NodeContext& ctx) const;
  bool should_log_execution() const override { return false; }
};

}  // namespace lumisk
