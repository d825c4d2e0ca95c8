#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask TwitchSubscribeTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[TwitchSubscribeTriggerNode] Twitch subscribe trigger executed: {} (subscriber: {}, tier: {}, gift: {}, count: "
      "{})",
      ctx.node.get_label(), data_string(d, "lastSubscriber").value_or("Unknown"),
      data_string(d, "subscriberTier").value_or("1000"), json::debug_value(data_flag(d, "isGift").value_or(false)),
      data_whole_number(d, "subscriberCount").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
