/*
 * Writes an OBS mute change into the nodes of this type and lets each run decide whether the graph
 * goes on. The event side hands field writes, payload and log wording to the shared sequential
 * handling. The run gets no event: it reads the node's data back, checks the input name first and
 * the mute state second. The data keys link the two sides, so a key must change on both at once.
 */
#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::ObsWords;
using trigger_support::stamp;

}  // namespace

// The event is taken by value and lives in the coroutine frame. The lambdas refer to it, which
// holds because the handling is awaited before the frame ends.
boost::asio::awaitable<void> ObsAudioStateTriggerNode::on_event(ObsInputMuteState e, const TriggerRun& run) {
  const ObsWords w{"input mute state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS input mute state event: {} = {}", e.input_name,
                                   json::debug_value(e.muted)),
      // Mute changes drive the audio state nodes.
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("inputName", e.input_name);
            node.set_field("inputUuid", e.input_uuid);
            node.set_field("muted", e.muted);
            stamp(node);
          },
      .event_name = "graph_obs_input_mute_state_triggered",
      .payload =
          [&] {
            return Json{{"inputName", e.input_name}, {"inputUuid", e.input_uuid}, {"muted", e.muted}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask ObsAudioStateTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  // Absent fields read as input "Unknown", no UUID, not muted and no target.
  const std::string input = data_string(d, "inputName").value_or("Unknown");
  const std::string input_uuid = data_string(d, "inputUuid").value_or("");
  const bool muted = data_flag(d, "muted").value_or(false);
  const std::string target = data_string(d, "targetInputName").value_or("");
  log("[ObsAudioStateTriggerNode] Audio state trigger executed: {} (input: {}, muted: {})", ctx.node.get_label(), input,
      json::debug_value(muted));
  if (!input_uuid.empty()) log("  Input UUID: {}", input_uuid);
  // A run for another input still announces the node, but yields Stop. Names are compared exactly,
  // case included.
  if (!target.empty() && target != input) {
    log("  Input filter active: '{}' != '{}' - not triggering", input, target);
    co_return announce_then(ctx, NodeExecutionResult::stop());
  }
  if (target.empty()) {
    log("  No input filter - checking trigger condition");
  } else {
    log("  Input filter match: '{}' - checking trigger condition", target);
  }
  const std::string trigger_on = data_string(d, "triggerOn").value_or("Toggle");
  // Any value but "Muted" and "Unmuted" accepts both states: with muted true, "Muted" and "Toggle"
  // pass and "Unmuted" does not.
  const bool met = trigger_on == "Muted" ? muted : (trigger_on == "Unmuted" ? !muted : true);
  if (!met) {
    log("  Trigger condition not met for '{}' - not triggering", trigger_on);
    co_return announce_then(ctx, NodeExecutionResult::stop());
  }
  log("  Trigger condition '{}' met - triggering", trigger_on);
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
