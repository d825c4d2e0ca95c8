#include "graph/nodes/categories/flow_control/delay_node.h"

#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"

namespace lumisk {
namespace {

asio::awaitable<void> wait_then_propagate(NodeContext ctx, std::uint64_t delay_ms, std::string label) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(std::chrono::milliseconds(delay_ms));
  co_await timer.async_wait(asio::use_awaitable);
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
  co_return NodeExecutionResult::stop();
}

}  // namespace lumisk
