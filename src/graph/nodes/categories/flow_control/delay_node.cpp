/*
 * Splits a delay in two: the node's run starts a separate task and ends at once, and that task
 * waits and then triggers the connected nodes itself. Context, wait and label are handed over when
 * the task is spawned.
 */
#include "graph/nodes/categories/flow_control/delay_node.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"

namespace lumisk {
namespace {

// Takes its parameters by value because the task outlives the run that spawned it; references into
// that run would dangle.
asio::awaitable<void> wait_then_propagate(NodeContext ctx, std::uint64_t delay_ms, std::string label) {
  auto sleeping = sleep_unless_stopped(ctx.stop_signal, delay_ms);
  const bool elapsed = co_await std::move(sleeping);
  if (!elapsed) {
    // The processor was stopped: nothing it started hands on any more, and
    // the context's hold on the processor goes with this task.
    log("[DelayNode] Delay cancelled for: {} - graph processor stopped", label);
    co_return;
  }
  log("[DelayNode] Delay completed for: {} - propagating", label);
  if (auto sent = ctx.trigger_connected_nodes(); !sent) {
    log("[DelayNode] Failed to trigger connected nodes after delay: {}", sent.error());
  }
}

}  // namespace

NodeTask DelayNode::execute_flow_control(const NodeContext& ctx) const {
  const std::uint64_t delay_ms = data_whole_number(ctx.node.data, "delayMs").value_or(kDefaultDelayMs);
  std::string label = ctx.node.get_label();
  log("[DelayNode] Starting {}ms delay for: {}", delay_ms, label);
  asio::co_spawn(ctx.app_handle.runtime().executor(), wait_then_propagate(ctx, delay_ms, std::move(label)),
                 spawn_logged("[DelayNode] Delay task"));
  // Stop keeps the flow from going on now, before the wait is over.
  co_return NodeExecutionResult::stop();
}

}  // namespace lumisk
