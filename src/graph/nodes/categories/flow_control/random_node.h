// "random": runs one of its connected nodes, chosen uniformly (a target
// reached by two edges is twice as likely); Stop when it has none.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

class RandomNode : public FlowControlNodeExecutor<RandomNode> {
 public:
  NodeTask execute_flow_control(const NodeContext& ctx) const;
};

}  // namespace lumisk
