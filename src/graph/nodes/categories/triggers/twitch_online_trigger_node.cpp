#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask TwitchOnlineTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string trigger_type = data_string(d, "triggerType").value_or("online");
  const std::string status = data_string(d, "streamStatus").value_or("offline");
  const bool admitted = trigger_type == "both" || (trigger_type == "online" && status == "online") ||
                        (trigger_type == "offline" && status == "offline");
  if (!admitted) {
    log("[TwitchOnlineTriggerNode] Trigger type mismatch: configured={}, status={}", trigger_type, status);
    co_return NodeExecutionResult::stop();
  }
  log("[TwitchOnlineTriggerNode] Stream status trigger executed: {} (type: {}, status: {})", ctx.node.get_label(),
      trigger_type, status);
  if (status == "online") {
    log("  Stream went online - Title: {}, Category: {}, Viewers: {}", data_string(d, "streamTitle").value_or(""),
        data_string(d, "streamCategory").value_or(""), data_whole_number(d, "viewerCount").value_or(0));
  } else {
    log("  Stream went offline");
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
