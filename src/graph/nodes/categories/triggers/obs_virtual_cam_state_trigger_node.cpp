#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {

NodeTask ObsVirtualCamStateTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const bool active = data_flag(d, "active").value_or(false);
  const std::string target = data_string(d, "targetVirtualCamState").value_or("toggle");
  log("[ObsVirtualCamStateTriggerNode] Virtual cam state trigger executed:");
  log("  Node: {}", ctx.node.get_label());
  log("  State: {} (active: {})", data_string(d, "state").value_or("Unknown"), json::debug_value(active));
  log("  Target filter: {}", target);
  log("  Connected: {}", json::debug_value(data_flag(d, "isConnected").value_or(false)));

  std::string mode = target;
  for (char& c : mode) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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
