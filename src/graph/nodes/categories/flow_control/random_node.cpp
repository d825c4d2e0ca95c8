/*
 * Draws one entry from the context's target list and returns it as the only target.
 */
#include "graph/nodes/categories/flow_control/random_node.h"

#include <random>

#include "runtime/log.h"

namespace lumisk {

NodeTask RandomNode::execute_flow_control(const NodeContext& ctx) const {
  const std::string label = ctx.node.get_label();
  log("[RandomNode] Random node triggered: {}", label);
  auto targets = ctx.get_connected_targets();
  if (targets.empty()) {
    log("[RandomNode] Random node {} has no connected outputs", label);
    co_return NodeExecutionResult::stop();
  }
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are inclusive, hence the - 1. The empty check above must come first, since 0 - 1
  // would wrap to the largest index.
  std::uniform_int_distribution<std::size_t> pick(0, targets.size() - 1);
  const std::size_t index = pick(generator);
  log("[RandomNode] Random node {} selected path {} of {} (target: {})", label, index + 1, targets.size(),
      targets[index]);
  co_return NodeExecutionResult::targets({std::move(targets[index])});
}

}  // namespace lumisk
