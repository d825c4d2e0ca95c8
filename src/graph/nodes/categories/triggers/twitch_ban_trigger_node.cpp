#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask TwitchBanTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::optional<std::string> reason = data_string(d, "reason");
  const std::string_view action = reason == "Unbanned" ? "unban" : "ban";
  const std::string trigger_type = data_string(d, "triggerType").value_or("ban");
  const bool admitted = trigger_type == "both" || (trigger_type == "unban" ? action == "unban" : action == "ban");
  if (!admitted) {
    log("[TwitchBanTriggerNode] Trigger type '{}' doesn't match action '{}', skipping execution", trigger_type, action);
    co_return NodeExecutionResult::stop();
  }
  log("[TwitchBanTriggerNode] Twitch {} trigger executed: {} (user: {} [{}], moderator: {} [{}], permanent: {}, "
      "reason: '{}', total bans: {}, total timeouts: {})",
      action, ctx.node.get_label(), data_string(d, "lastBannedUser").value_or("Unknown"),
      data_string(d, "lastBannedUserLogin").value_or("Unknown"), data_string(d, "moderatorName").value_or("Unknown"),
      data_string(d, "moderatorLogin").value_or("Unknown"),
      json::debug_value(data_flag(d, "isPermanent").value_or(false)), reason.value_or("No reason"),
      data_whole_number(d, "totalBans").value_or(0), data_whole_number(d, "totalTimeouts").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
