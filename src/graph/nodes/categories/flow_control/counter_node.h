// "counter": lets the flow through on every `targetCount`-th run (default 1)
// and resets. The count lives in the live graph's node data
// (`currentCount`), so it survives between runs; it saturates at the
// largest unsigned value instead of wrapping.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

class CounterNode : public FlowControlNodeExecutor<CounterNode> {
 public:
  NodeTask execute_flow_control(const NodeContext& ctx) const;
};

}  // namespace lumisk
