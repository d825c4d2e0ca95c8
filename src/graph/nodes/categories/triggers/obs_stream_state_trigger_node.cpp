/*
 * Carries an OBS stream status event into the nodes of this kind and then lets each node decide
 * whether its flow goes on. The event half hands callbacks to the sequential run, which store the
 * event's values in node data. The run half reads those fields back and compares the state with
 * the user's filter. Node data is the link between the halves, so their key names must agree.
 */
#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::ObsWords;
using trigger_support::optional_count;
using trigger_support::stamp;

}  // namespace

boost::asio::awaitable<void> ObsStreamStateTriggerNode::on_event(ObsStreamStatus e, const TriggerRun& run) {
  const ObsWords w{"stream status"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS stream status event: {}", e.state),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("streamState", e.state);
            // An absent duration leaves the stored field untouched, whereas the payload below
            // carries null for it.
            if (e.duration) node.set_field("streamDuration", *e.duration);
            stamp(node);
            log("[GraphProcessor] Updated OBS stream status node {} with state: {}", node.id, e.state);
          },
      .event_name = "graph_obs_stream_status_triggered",
      .payload =
          [&] {
            return Json{{"state", e.state}, {"duration", optional_count(e.duration)}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  // The callbacks refer to `e` in this coroutine's frame, so the run is awaited here, before that
  // frame goes away.
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask ObsStreamStateTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string state = data_string(d, "streamState").value_or("Unknown");
  const std::string last_state = data_string(d, "lastState").value_or("");
  const std::string target = data_string(d, "targetStreamState").value_or("");
  log("[ObsStreamStateTriggerNode] Stream state trigger executed: {} (state: {}, connected: {})", ctx.node.get_label(),
      state, json::debug_value(data_flag(d, "isConnected").value_or(false)));
  if (!last_state.empty()) log("  Last state: {}", last_state);
  // The comparison is exact and case-sensitive: with target "live", state "Live" stops the run,
  // and so does a missing state, which reads as "Unknown".
  if (!target.empty() && target != state) {
    log("  Stream state filter active: '{}' != '{}' - not triggering", state, target);
    co_return announce_then(ctx, NodeExecutionResult::stop());
  }
  if (target.empty()) {
    log("  No stream state filter - triggering on any state change");
  } else {
    log("  Stream state filter match: '{}' - triggering", target);
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
