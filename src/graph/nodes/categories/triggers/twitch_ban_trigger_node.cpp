/*
 * Records a Twitch ban or timeout in the nodes of this kind, keeps running totals there, and
 * filters each node's run by the kind of action. The event half writes the people involved, the
 * times and the totals into node data and builds the payload for the page. The run half works from
 * that data alone: it derives the action from the stored reason, checks it against the user's
 * trigger type, and then either stops or announces the node and continues.
 */
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::count_plus;
using trigger_support::optional_json;
using trigger_support::TwitchWords;

}  // namespace

boost::asio::awaitable<void> TwitchBanTriggerNode::on_event(TwitchBan e, const TriggerRun& run) {
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling Twitch ban event: {} {} by {} (permanent: {}, reason: {})",
                      e.is_permanent ? "banned" : "timed out", e.user_name, e.moderator_name,
                      json::debug_value(e.is_permanent), json::debug_opt_str(e.reason)),
      .node_type = run.node_type(),
      .log_found =
          [](const std::string& node_id, const std::string& instance_id) {
            log("[GraphProcessor] Found Twitch ban node: {} in instance: {}", node_id, instance_id);
          },
      .update =
          [&](GraphNode& node) {
            node.set_field("lastBannedUser", e.user_name);
            node.set_field("lastBannedUserId", e.user_id);
            node.set_field("lastBannedUserLogin", e.user_login);
            node.set_field("moderatorName", e.moderator_name);
            node.set_field("moderatorId", e.moderator_id);
            node.set_field("moderatorLogin", e.moderator_login);
            if (e.reason) node.set_field("reason", *e.reason);
            node.set_field("isPermanent", e.is_permanent);
            node.set_field("bannedAt", e.banned_at);
            if (e.ends_at) node.set_field("endsAt", *e.ends_at);
            // One event raises one of the two totals. With "totalTimeouts" at 4, a timeout stores
            // 5 and leaves "totalBans" as it was; a total not yet present counts as 0 and becomes
            // 1.
            const std::string_view total_key = e.is_permanent ? "totalBans" : "totalTimeouts";
            node.set_field(total_key, count_plus(node, total_key, 1));
            node.set_field("isConnected", true);
            // The totals are read back after the write above, so the line shows the new count, and
            // 0 for a total that was never stored.
            log("[GraphProcessor] Updated ban node {} with {} action by {}: {} (total bans: {}, total timeouts: {})",
                node.id, e.is_permanent ? "ban" : "timeout", e.moderator_name, e.user_name,
                node.get_field_as_u64("totalBans").value_or(0), node.get_field_as_u64("totalTimeouts").value_or(0));
          },
      .event_name = "graph_twitch_ban_triggered",
      .payload =
          [&] {
            // Optional values become null here instead of being left out, so the payload has the
            // same keys for every event.
            return Json{{"userName", e.user_name},           {"userId", e.user_id},
                        {"userLogin", e.user_login},         {"moderatorName", e.moderator_name},
                        {"moderatorId", e.moderator_id},     {"moderatorLogin", e.moderator_login},
                        {"reason", optional_json(e.reason)}, {"isPermanent", e.is_permanent},
                        {"bannedAt", e.banned_at},           {"endsAt", optional_json(e.ends_at)}};
          },
      .log_emit_failed = TwitchWords{"ban"}.emit_failed(),
      .log_no_match = [] { log("[GraphProcessor] No Twitch ban trigger nodes found"); },
  };
  // The callbacks read `e` by reference; awaiting here keeps it alive until the run is over.
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask TwitchBanTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::optional<std::string> reason = data_string(d, "reason");
  // The stored reason decides the action, not "isPermanent", so a timeout counts as "ban" too. An
  // absent reason compares unequal to the text and also gives "ban".
  const std::string_view action = reason == "Unbanned" ? "unban" : "ban";
  const std::string trigger_type = data_string(d, "triggerType").value_or("ban");
  // A trigger type other than "both" and "unban" behaves like "ban". With reason "spam" the action
  // is "ban": types "ban" and "both" admit it, "unban" does not.
  const bool admitted = trigger_type == "both" || (trigger_type == "unban" ? action == "unban" : action == "ban");
  if (!admitted) {
    log("[TwitchBanTriggerNode] Trigger type '{}' doesn't match action '{}', skipping execution", trigger_type, action);
    // Stops without announcing the node. The event half has already updated the data, so a skipped
    // event still counts in the totals.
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
