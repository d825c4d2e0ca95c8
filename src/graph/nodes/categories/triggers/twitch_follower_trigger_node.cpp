#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask TwitchFollowerTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[TwitchFollowerTriggerNode] Twitch follower trigger executed: {} (follower: {}, count: {})",
      ctx.node.get_label(), data_string(d, "lastFollower").value_or("Unknown"),
      data_whole_number(d, "followerCount").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
