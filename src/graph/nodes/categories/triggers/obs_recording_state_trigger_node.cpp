/*
 * Stores an OBS recording state in the nodes of this type and filters it when they run. The event
 * side applies no accept rule, so a node's state is updated even if its run then stops. The run
 * reads that state back from the node's data and compares it with the target chosen in the
 * settings, where an empty target lets any state through.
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
using trigger_support::optional_json;
using trigger_support::stamp;

// One named target: the state it waits for.
struct NamedTarget {
  // Compared with "targetRecordingState", exactly and with case.
  std::string_view target;
  std::string_view state;
};
// Settings name an action and events name the state it leads to, so "Pause" has to wait for
// "Paused".
constexpr NamedTarget kNamedTargets[] = {
    {"Start", "Started"}, {"Stop", "Stopped"}, {"Pause", "Paused"}, {"Resume", "Resumed"}};

// Tries the named targets, then the two toggles, then the target as a literal state, and logs one
// line for the outcome. Target "Stop" passes for "Stopped" and fails for "Paused".
bool state_filter_passes(const std::string& target, const std::string& state) {
  for (const auto& named : kNamedTargets) {
    if (target != named.target) continue;
    if (state == named.state) {
      log("  State filter match: {} -> {} - triggering", named.target, named.state);
      return true;
    }
    log("  State filter: '{}' != {} - not triggering", state, named.state);
    // A named target that misses is decided here and never reaches the literal comparison at the
    // end.
    return false;
  }
  if (target == "Toggle Start/Stop") {
    if (state == "Started" || state == "Stopped") {
      log("  Toggle Start/Stop filter match: '{}' - triggering", state);
      return true;
    }
    log("  Toggle Start/Stop filter: '{}' not Started/Stopped - not triggering", state);
    return false;
  }
  if (target == "Toggle Pause/Resume") {
    if (state == "Paused" || state == "Resumed") {
      log("  Toggle Pause/Resume filter match: '{}' - triggering", state);
      return true;
    }
    log("  Toggle Pause/Resume filter: '{}' not Paused/Resumed - not triggering", state);
    return false;
  }
  // Any other target is taken as the state itself, so "Started" passes for "Started".
  if (state == target) {
    log("  State filter match: '{}' - triggering", target);
    return true;
  }
  log("  State filter active: '{}' != '{}' - not triggering", state, target);
  return false;
}

}  // namespace

boost::asio::awaitable<void> ObsRecordingStateTriggerNode::on_event(ObsRecordingState e, const TriggerRun& run) {
  const ObsWords w{"recording state"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS recording state event: {} (path: {})", e.state,
                                   json::debug_opt_str(e.file_path)),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            node.set_field("recordingState", e.state);
            // An event without a path or duration leaves the node's earlier value in place.
            if (e.file_path) node.set_field("filePath", *e.file_path);
            if (e.duration) node.set_field("recordingDuration", *e.duration);
            stamp(node);
          },
      .event_name = "graph_obs_recording_state_triggered",
      .payload =
          [&] {
            return Json{
                {"state", e.state}, {"filePath", optional_json(e.file_path)}, {"duration", optional_count(e.duration)}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask ObsRecordingStateTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string state = data_string(d, "recordingState").value_or("Unknown");
  const std::string file_path = data_string(d, "filePath").value_or("");
  log("[ObsRecordingStateTriggerNode] Recording state trigger executed: {} (state: {}, connected: {})",
      ctx.node.get_label(), state, json::debug_value(data_flag(d, "isConnected").value_or(false)));
  if (!file_path.empty()) log("  File path: {}", file_path);
  if (auto duration = data_whole_number(d, "duration")) log("  Duration: {}ms", *duration);
  const std::optional<std::string> target = data_string(d, "targetRecordingState");
  // Absent and empty both mean no filter, and must be caught here: an empty target would otherwise
  // be compared as a literal state.
  if (!target || target->empty()) {
    log("  No state filter - triggering on any state change");
  } else if (!state_filter_passes(*target, state)) {
    // A filtered run stops without announcing the node.
    co_return NodeExecutionResult::stop();
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
