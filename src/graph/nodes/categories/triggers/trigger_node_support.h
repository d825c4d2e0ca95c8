// What the event trigger nodes share: their announcement and outcome.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

// Emits the node's own "graph_node_triggered" and yields `outcome`; a failed
// emit is the run's error instead.
inline NodeResult announce_then(const NodeContext& ctx, NodeExecutionResult outcome) {
  if (auto emitted = ctx.emit_node_event(); !emitted) return std::unexpected(std::move(emitted.error()));
  return outcome;
}

}  // namespace lumisk
