#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

// One named target: the state it waits for.
struct NamedTarget {
  std::string_view target;
  std::string_view state;
};
constexpr NamedTarget kNamedTargets[] = {
    {"Start", "Started"}, {"Stop", "Stopped"}, {"Pause", "Paused"}, {"Resume", "Resumed"}};

bool state_filter_passes(const std::string& target, const std::string& state) {
  for (const auto& named : kNamedTargets) {
    if (target != named.target) continue;
    if (state == named.state) {
      log("  State filter match: {} -> {} - triggering", named.target, named.state);
      return true;
    }
    log("  State filter: '{}' != {} - not triggering", state, named.state);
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
  if (state == target) {
    log("  State filter match: '{}' - triggering", target);
    return true;
  }
  log("  State filter active: '{}' != '{}' - not triggering", state, target);
  return false;
}

}  // namespace

NodeTask ObsRecordingStateTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string state = data_string(d, "recordingState").value_or("Unknown");
  const std::string file_path = data_string(d, "filePath").value_or("");
  log("[ObsRecordingStateTriggerNode] Recording state trigger executed: {} (state: {}, connected: {})",
      ctx.node.get_label(), state, json::debug_value(data_flag(d, "isConnected").value_or(false)));
  if (!file_path.empty()) log("  File path: {}", file_path);
  if (auto duration = data_whole_number(d, "duration")) log("  Duration: {}ms", *duration);
  const std::optional<std::string> target = data_string(d, "targetRecordingState");
  if (!target || target->empty()) {
    log("  No state filter - triggering on any state change");
  } else if (!state_filter_passes(*target, state)) {
    co_return NodeExecutionResult::stop();
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
