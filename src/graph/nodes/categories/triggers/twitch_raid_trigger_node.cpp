/*
 * Records an incoming Twitch raid in the data of its trigger nodes and lets their runs go on
 * without a filter. `on_event` hands the run a description of the handling, whose update step
 * stores the raid and counts it. `execute_trigger` later logs those stored values and continues to
 * all outputs, with defaults where a node has had no raid.
 */
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::count_plus;
using trigger_support::TwitchWords;

}  // namespace

boost::asio::awaitable<void> TwitchRaidTriggerNode::on_event(TwitchRaid e, const TriggerRun& run) {
  // Designated initialisers must follow the member order of SequentialTrigger. `accepts` is not
  // given here, as this kind has no setting to test.
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch raid event: {} raided with {} viewers",
                                   e.raider_name, e.viewers),
      .node_type = run.node_type(),
      .log_found = TwitchWords{"raid"}.found(),
      .update =
          [&](GraphNode& node) {
            // Counts raids, not viewers: after raids of 50 and then 20 viewers, a total that began
            // at 0 is 2 and raidViewers holds 20.
            const std::uint64_t total = count_plus(node, "totalRaids", 1);
            node.set_field("lastRaider", e.raider_name);
            node.set_field("raidViewers", e.viewers);
            node.set_field("totalRaids", total);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with raid: {} ({} viewers, total raids: {})", node.id, e.raider_name,
                e.viewers, total);
          },
      .event_name = "graph_twitch_raid_triggered",
      .payload =
          [&] {
            return Json{{"raiderName", e.raider_name}, {"viewers", e.viewers}};
          },
      .log_emit_failed = TwitchWords{"raid"}.emit_failed(),
      .log_no_match = TwitchWords{"raid"}.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask TwitchRaidTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[TwitchRaidTriggerNode] Twitch raid trigger executed: {} (raider: {}, viewers: {}, total raids: {})",
      ctx.node.get_label(), data_string(d, "lastRaider").value_or("Unknown"),
      data_whole_number(d, "raidViewers").value_or(0), data_whole_number(d, "totalRaids").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
