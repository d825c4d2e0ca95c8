#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask ObsStreamStateTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string state = data_string(d, "streamState").value_or("Unknown");
  const std::string last_state = data_string(d, "lastState").value_or("");
  const std::string target = data_string(d, "targetStreamState").value_or("");
  log("[ObsStreamStateTriggerNode] Stream state trigger executed: {} (state: {}, connected: {})", ctx.node.get_label(),
      state, json::debug_value(data_flag(d, "isConnected").value_or(false)));
  if (!last_state.empty()) log("  Last state: {}", last_state);
  if (!target.empty() && target != state) {
    log("  Stream state filter active: '{}' != '{}' - not triggering", state, target);
    co_return announce_then(ctx, NodeExecutionResult::stop());
  }
  if (target.empty()) {
    log("  No stream state filter - triggering on any state change");
  } else {
    log("  Stream state filter match: '{}' - triggering", target);
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
