#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask TwitchRaidTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[TwitchRaidTriggerNode] Twitch raid trigger executed: {} (raider: {}, viewers: {}, total raids: {})",
      ctx.node.get_label(), data_string(d, "lastRaider").value_or("Unknown"),
      data_whole_number(d, "raidViewers").value_or(0), data_whole_number(d, "totalRaids").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
