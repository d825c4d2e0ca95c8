// "manual-trigger": started by a command or another node (an ExecuteNode
// event for it). It announces itself, posts its connected nodes through the
// queue itself and yields Stop, so the engine neither announces it again nor
// propagates a second time.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

class ManualTriggerNode : public TriggerNodeExecutor<ManualTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

}  // namespace lumisk
