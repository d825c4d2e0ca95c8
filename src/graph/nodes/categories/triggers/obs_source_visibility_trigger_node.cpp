#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

bool visibility_filter_passes(const Json& d, const std::string& source, const std::string& scene, bool visible) {
  const std::string target_source = data_string(d, "targetSourceName").value_or("");
  if (target_source.empty()) {
    log("  No source filter - checking other conditions");
  } else if (target_source != source) {
    log("  Source filter active: '{}' != '{}' - not triggering", source, target_source);
    return false;
  } else {
    log("  Source filter match: '{}' - continuing", target_source);
  }
  const std::string target_scene = data_string(d, "targetSceneName").value_or("");
  if (target_scene.empty()) {
    log("  No scene filter - checking visibility trigger conditions");
  } else if (target_scene != scene) {
    log("  Scene filter active: '{}' != '{}' - not triggering", scene, target_scene);
    return false;
  } else {
    log("  Scene filter match: '{}' - continuing", target_scene);
  }
  const std::string trigger_on = data_string(d, "triggerOn").value_or("Any");
  if (trigger_on == "Show") {
    log_line(visible ? "  Trigger on 'Show' and source is visible - triggering"
                     : "  Trigger on 'Show' but source is hidden - not triggering");
    return visible;
  }
  if (trigger_on == "Hide") {
    log_line(!visible ? "  Trigger on 'Hide' and source is hidden - triggering"
                      : "  Trigger on 'Hide' but source is visible - not triggering");
    return !visible;
  }
  log("  Trigger on 'Any' visibility change - triggering");
  return true;
}

}  // namespace

NodeTask ObsSourceVisibilityTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string source = data_string(d, "sourceName").value_or("Unknown");
  const std::string scene = data_string(d, "sceneName").value_or("Unknown");
  const bool visible = data_flag(d, "visible").value_or(false);
  log("[ObsSourceVisibilityTriggerNode] Source visibility trigger executed: {} (source: {}, scene: {}, visible: {})",
      ctx.node.get_label(), source, scene, json::debug_value(visible));
  if (auto uuid = data_string(d, "sourceUuid"); uuid && !uuid->empty()) log("  Source UUID: {}", *uuid);
  if (auto uuid = data_string(d, "sceneUuid"); uuid && !uuid->empty()) log("  Scene UUID: {}", *uuid);
  const bool passes = visibility_filter_passes(d, source, scene, visible);
  co_return announce_then(ctx, passes ? NodeExecutionResult::continue_to_all() : NodeExecutionResult::stop());
}

}  // namespace lumisk
