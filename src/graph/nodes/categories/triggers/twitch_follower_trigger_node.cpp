/*
 * Records a new Twitch follower in the data of its trigger nodes and lets their runs go on without
 * a filter. `on_event` supplies the update, payload and log lines that the run's sequential
 * handling uses. `execute_trigger` receives nothing from the event itself and logs what the update
 * stored, so the field names must stay the same in both.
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

boost::asio::awaitable<void> TwitchFollowerTriggerNode::on_event(TwitchFollower e, const TriggerRun& run) {
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch follower event for: {}", e.user_name),
      .node_type = run.node_type(),
      .log_found = TwitchWords{"follower"}.found(),
      .update =
          [&](GraphNode& node) {
            // A stored count of 41 becomes 42. The local serves both the field and the log line,
            // so the two agree.
            const std::uint64_t count = count_plus(node, "followerCount", 1);
            node.set_field("lastFollower", e.user_name);
            node.set_field("followerCount", count);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with follower: {} (count: {})", node.id, e.user_name, count);
          },
      .event_name = "graph_twitch_follower_triggered",
      .payload =
          [&] {
            return Json{{"userName", e.user_name}};
          },
      .log_emit_failed = TwitchWords{"follower"}.emit_failed(),
      .log_no_match = TwitchWords{"follower"}.none_found(),
  };
  auto handling = run.sequential(trigger);
  // Boost's awaitable is move-only, so the named one has to be moved into the await. `trigger`
  // stays in this frame until the handling has finished.
  co_await std::move(handling);
}

NodeTask TwitchFollowerTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[TwitchFollowerTriggerNode] Twitch follower trigger executed: {} (follower: {}, count: {})",
      ctx.node.get_label(), data_string(d, "lastFollower").value_or("Unknown"),
      data_whole_number(d, "followerCount").value_or(0));
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
