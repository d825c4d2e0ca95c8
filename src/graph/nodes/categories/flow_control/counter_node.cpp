/*
 * Finds the node again in the locked graph, raises its stored count, emits the new state and, once
 * the lock is released, decides whether the flow goes on. Target and label come from the context's
 * node, the count from the live one. A vanished instance or node ends in Stop.
 */
#include "graph/nodes/categories/flow_control/counter_node.h"

#include <limits>

#include "runtime/log.h"

namespace lumisk {

NodeTask CounterNode::execute_flow_control(const NodeContext& ctx) const {
  // A target of 0 is met on each run, just as 1 is.
  const std::uint64_t target = data_whole_number(ctx.node.data, "targetCount").value_or(1);
  const std::string label = ctx.node.get_label();
  bool reached = false;
  {
    // Held across read, write and emit, so parallel runs count one by one.
    auto g = ctx.graph->lock();
    GraphInstance* instance = g->find_instance(ctx.instance_id);
    if (instance == nullptr) {
      log("[CounterNode] Instance {} not found", ctx.instance_id);
      co_return NodeExecutionResult::stop();
    }
    GraphNode* live = instance->find_node(ctx.node.id);
    if (live == nullptr) {
      log("[CounterNode] Node {} not found in instance {}", ctx.node.id, ctx.instance_id);
      co_return NodeExecutionResult::stop();
    }
    // A missing count starts at 0. With a target of 3, successive runs store 1, 2 and 0, and the
    // third goes on.
    const std::uint64_t previous = live->get_field_as_u64("currentCount").value_or(0);
    const std::uint64_t count = previous == std::numeric_limits<std::uint64_t>::max() ? previous : previous + 1;
    log("[CounterNode] Counter {} incremented: {}/{}", label, count, target);
    reached = count >= target;
    const std::uint64_t stored = reached ? 0 : count;
    live->set_field("currentCount", Json(stored));

    Json payload = Json::object();
    payload["currentCount"] = stored;
    payload["instanceId"] = ctx.instance_id;
    payload["nodeId"] = ctx.node.id;
    payload["targetCount"] = target;
    // A failed emit is only logged, as the count is already stored.
    if (auto sent = ctx.app_handle.emit("graph_node_data_updated", payload); !sent) {
      log("[CounterNode] Failed to emit node update event: {}", sent.error());
    }
  }
  if (!reached) {
    log("[CounterNode] Counter {} not yet at target, waiting for more triggers", label);
    co_return NodeExecutionResult::stop();
  }
  log("[CounterNode] Counter {} reached target, firing output and auto-resetting", label);
  co_return NodeExecutionResult::continue_to_all();
}

}  // namespace lumisk
