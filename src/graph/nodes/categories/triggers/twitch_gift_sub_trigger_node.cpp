/*
 * Records a batch of gifted Twitch subs in the data of its trigger nodes and lets their runs go on
 * without a filter. `on_event` stores the gift and adds its size to a running total, and gives the
 * emitted payload the same event values. `execute_trigger` then works from the stored fields
 * alone. The tier travels as its raw code and is turned into a readable name only for the run's
 * log line.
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

// A code other than "2000" or "3000", even an empty one, reads as Tier 1. The returned views point
// at string literals, so they do not depend on the argument's lifetime.
std::string_view tier_name(std::string_view tier) {
  if (tier == "2000") return "Tier 2";
  if (tier == "3000") return "Tier 3";
  return "Tier 1";
}

}  // namespace

boost::asio::awaitable<void> TwitchGiftSubTriggerNode::on_event(TwitchGiftSub e, const TriggerRun& run) {
  // Used by both the update and the payload, so a missing cumulative total is null in both.
  // Writing null to the node also replaces the number left by an earlier gifter.
  const auto cumulative = [&] { return e.cumulative_total ? Json(*e.cumulative_total) : Json(nullptr); };
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling Twitch gift sub event: {} gifted {} subs (tier: {}, anonymous: {})",
                      e.gifter_name, e.gift_count, e.tier, json::debug_value(e.is_anonymous)),
      .node_type = run.node_type(),
      .log_found = TwitchWords{"gift sub"}.found(),
      .update =
          [&](GraphNode& node) {
            // Grows by the number of subs in the gift, not by one per event: 10 received and a
            // gift of 5 give 15.
            const std::uint64_t total = count_plus(node, "totalGiftsReceived", e.gift_count);
            node.set_field("lastGifter", e.gifter_name);
            node.set_field("lastGifterLogin", e.gifter_login);
            node.set_field("giftCount", e.gift_count);
            node.set_field("giftTier", e.tier);
            node.set_field("cumulativeGifts", cumulative());
            node.set_field("isAnonymousGift", e.is_anonymous);
            node.set_field("totalGiftsReceived", total);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated gift sub node {} with gifter: {} (count: {}, total received: {})", node.id,
                e.gifter_name, e.gift_count, total);
          },
      .event_name = "graph_twitch_gift_sub_triggered",
      .payload =
          [&] {
            return Json{{"gifterName", e.gifter_name},     {"gifterLogin", e.gifter_login},
                        {"giftCount", e.gift_count},       {"tier", e.tier},
                        {"cumulativeTotal", cumulative()}, {"isAnonymous", e.is_anonymous}};
          },
      .log_emit_failed = TwitchWords{"gift sub"}.emit_failed(),
      .log_no_match = TwitchWords{"gift sub"}.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask TwitchGiftSubTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const bool anonymous = data_flag(d, "isAnonymousGift").value_or(false);
  // The flag wins over any stored name, and "Unknown" is left for a node that has no gifter yet.
  // This shapes the log line only; the node's fields stay as they are.
  const std::string gifter = anonymous ? "Anonymous" : data_string(d, "lastGifter").value_or("Unknown");
  log("[TwitchGiftSubTriggerNode] Twitch gift sub trigger executed: {} (gifter: {}, count: {} × {}, total received: "
      "{}, cumulative from gifter: {}, anonymous: {})",
      ctx.node.get_label(), gifter, data_whole_number(d, "giftCount").value_or(0),
      tier_name(data_string(d, "giftTier").value_or("1000")), data_whole_number(d, "totalGiftsReceived").value_or(0),
      data_whole_number(d, "cumulativeGifts").value_or(0), json::debug_value(anonymous));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
