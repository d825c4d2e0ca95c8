#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask TwitchChatTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[TwitchChatTriggerNode] Twitch chat trigger executed: {} (user: {}, message: '{}', matches: {})",
      ctx.node.get_label(), data_string(d, "lastUser").value_or("Unknown"), data_string(d, "lastMessage").value_or(""),
      data_whole_number(d, "matchCount").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
