/*
 * Records a Twitch subscription in the data of its trigger nodes and lets their runs go on without
 * a filter. `on_event` stores the subscriber, tier and gift flag and raises a count, and builds
 * the emitted payload from the same event. `execute_trigger` reads the stored fields back for its
 * log line, so the node's data is the only link between the two steps.
 */
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::count_plus;
using trigger_support::TwitchWords;

}  // namespace

boost::asio::awaitable<void> TwitchSubscribeTriggerNode::on_event(TwitchSubscribe e, const TriggerRun& run) {
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch subscribe event for: {} (tier: {}, gift: {})",
                                   e.user_name, e.tier, json::debug_value(e.is_gift)),
      .node_type = run.node_type(),
      .log_found = TwitchWords{"subscribe"}.found(),
      .update =
          [&](GraphNode& node) {
            // Gifted subscriptions raise the count like paid ones; the flag is stored but does not
            // filter. The count is the node's own tally of events, so 7 becomes 8 whatever the
            // tier.
            const std::uint64_t count = count_plus(node, "subscriberCount", 1);
            node.set_field("lastSubscriber", e.user_name);
            node.set_field("subscriberTier", e.tier);
            node.set_field("isGift", e.is_gift);
            node.set_field("subscriberCount", count);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with subscriber: {} (tier: {}, count: {})", node.id, e.user_name,
                e.tier, count);
          },
      .event_name = "graph_twitch_subscribe_triggered",
      .payload =
          [&] {
            return Json{{"userName", e.user_name}, {"tier", e.tier}, {"isGift", e.is_gift}};
          },
      .log_emit_failed = TwitchWords{"subscribe"}.emit_failed(),
      .log_no_match = TwitchWords{"subscribe"}.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask TwitchSubscribeTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  // The defaults cover a node run before its first subscription. The tier is logged as the stored
  // code, "1000" when there is none.
  log("[TwitchSubscribeTriggerNode] Twitch subscribe trigger executed: {} (subscriber: {}, tier: {}, gift: {}, count: "
      "{})",
      ctx.node.get_label(), data_string(d, "lastSubscriber").value_or("Unknown"),
      data_string(d, "subscriberTier").value_or("1000"), json::debug_value(data_flag(d, "isGift").value_or(false)),
      data_whole_number(d, "subscriberCount").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
