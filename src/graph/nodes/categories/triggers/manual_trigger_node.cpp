/*
 * Runs a manually started node: announces it, triggers its connected nodes, then stops.
 */
#include "graph/nodes/categories/triggers/manual_trigger_node.h"

#include "runtime/log.h"

namespace lumisk {

NodeTask ManualTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[ManualTriggerNode] Manual trigger executed for node: {}", ctx.node.id);
  // A failed announcement ends the run with its error before any connected node is triggered.
  if (auto emitted = ctx.emit_node_event(); !emitted) co_return std::unexpected(std::move(emitted.error()));
  (void)ctx.trigger_connected_nodes();
  co_return NodeExecutionResult::stop();
}

}  // namespace lumisk
