/*
 * Stores an OBS virtual camera change in the nodes of this kind and gates each node's run on the
 * user's filter. The event half writes both the flag and the state text; the run half decides from
 * the flag alone and uses the text just for its log. A key renamed in one half has to be renamed
 * in the other.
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

boost::asio::awaitable<void> ObsVirtualCamStateTriggerNode::on_event(ObsVirtualCamState e, const TriggerRun& run) {
  const ObsWords w{"virtual cam state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS virtual cam state event: {} ({})", e.state,
                                   json::debug_value(e.active)),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("active", e.active);
            node.set_field("state", e.state);
            stamp(node);
            log("[GraphProcessor] Updated OBS virtual cam state node {} with state: {} ({})", node.id, e.state,
                json::debug_value(e.active));
          },
      .event_name = {},  // the page hears nothing of the virtual camera
      .log_no_match = w.none_found(),
  };
  // Awaited within this coroutine because the callbacks above hold references to its parameter
  // `e`.
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask ObsVirtualCamStateTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  // A node without a stored flag counts as inactive, so "stop" lets it through and "start" blocks
  // it.
  const bool active = data_flag(d, "active").value_or(false);
  const std::string target = data_string(d, "targetVirtualCamState").value_or("toggle");
  log("[ObsVirtualCamStateTriggerNode] Virtual cam state trigger executed:");
  log("  Node: {}", ctx.node.get_label());
  log("  State: {} (active: {})", data_string(d, "state").value_or("Unknown"), json::debug_value(active));
  log("  Target filter: {}", target);
  log("  Connected: {}", json::debug_value(data_flag(d, "isConnected").value_or(false)));

  // The folded copy is compared while `target` keeps the user's spelling for the log. Just ASCII
  // capitals change: 'S' - 'A' + 'a' gives 's', so "STOP" becomes "stop".
  std::string mode = target;
  for (char& c : mode) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // Passing is the starting value, so "toggle" and unrecognised words let the run continue; the
  // "stop" and "start" branches alone can turn it off.
  bool passes = true;
  if (mode == "stop") {
    log("  Filter mode: STOP - checking if active={}", json::debug_value(active));
    passes = !active;
  } else if (mode == "start") {
    log("  Filter mode: START - checking if active={}", json::debug_value(active));
    passes = active;
  } else if (mode == "toggle") {
    log("  Filter mode: TOGGLE - accepting any state change");
  } else {
    log("  Filter mode: UNKNOWN - accepting all");
  }
  if (!passes) {
    log("  ❌ State filter BLOCKED: current {} doesn't match target '{}'", active ? "STARTED" : "STOPPED", target);
    co_return NodeExecutionResult::stop();
  }
  log("  ✓ State filter PASSED: triggering downstream nodes");
  co_return NodeExecutionResult::continue_to_all();
}

}  // namespace lumisk
