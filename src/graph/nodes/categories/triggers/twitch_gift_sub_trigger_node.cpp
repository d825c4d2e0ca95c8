#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

std::string_view tier_name(std::string_view tier) {
  if (tier == "2000") return "Tier 2";
  if (tier == "3000") return "Tier 3";
  return "Tier 1";
}

}  // namespace

NodeTask TwitchGiftSubTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const bool anonymous = data_flag(d, "isAnonymousGift").value_or(false);
  const std::string gifter = anonymous ? "Anonymous" : data_string(d, "lastGifter").value_or("Unknown");
  log("[TwitchGiftSubTriggerNode] Twitch gift sub trigger executed: {} (gifter: {}, count: {} × {}, total received: "
      "{}, cumulative from gifter: {}, anonymous: {})",
      ctx.node.get_label(), gifter, data_whole_number(d, "giftCount").value_or(0),
      tier_name(data_string(d, "giftTier").value_or("1000")), data_whole_number(d, "totalGiftsReceived").value_or(0),
      data_whole_number(d, "cumulativeGifts").value_or(0), json::debug_value(anonymous));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
