/*
 * Follows OBS scene changes and triggers nodes on entering a scene, leaving one, or both. The
 * event side writes the new scene into each node and keeps the one left behind beside it, so the
 * node's data is the memory that "scene-exited" depends on. The run reads both names back with the
 * mode and target, and a filter that also logs its reason decides whether the node is announced
 * and the graph goes on.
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

// Whether the scene change passes the node's filter; logs the reason.
bool scene_filter_passes(const std::string& mode, const std::string& target, const std::string& scene,
                         const std::string& previous) {
  // Without a target only "scene-exited" can fail, and only when no previous scene is known; an
  // unknown mode passes just as "scene-entered" does.
  if (target.empty()) {
    if (mode == "both") {
      log("  No scene filter, mode 'both' - triggering on any scene change");
      return true;
    }
    if (mode == "scene-entered") {
      log("  No scene filter, mode 'scene-entered' - triggering on any scene change");
      return true;
    }
    if (mode == "scene-exited") {
      if (!previous.empty()) {
        log("  No scene filter, mode 'scene-exited' - triggering (previous: {})", previous);
        return true;
      }
      log("  No scene filter, mode 'scene-exited' - no previous scene, not triggering");
      return false;
    }
    log("  Unknown trigger mode '{}', defaulting to scene-entered", mode);
    return true;
  }
  // With a target, entering is judged by the current scene alone. After a change from "A" to "B",
  // target "B" passes here and "A" does not.
  if (mode == "scene-entered") {
    if (target == scene) {
      log("  Scene filter match: '{}' entered - triggering", target);
      return true;
    }
    log("  Scene filter: '{}' != '{}' - not triggering (mode: scene-entered)", scene, target);
    return false;
  }
  if (mode == "scene-exited") {
    // The target is not empty here, so a match implies a known previous scene. The test for an
    // empty one below merely picks the log line.
    if (target == previous) {
      log("  Scene filter match: '{}' exited (to: {}) - triggering", target, scene);
      return true;
    }
    if (previous.empty()) {
      log("  Scene filter: no previous scene - not triggering (mode: scene-exited)");
    } else {
      log("  Scene filter: '{}' != '{}' - not triggering (mode: scene-exited)", previous, target);
    }
    return false;
  }
  if (mode == "both") {
    // Entering is tested before leaving. After a change from "A" to "B", target "B" passes as
    // entered and "A" as exited, while "C" fails.
    if (target == scene) {
      log("  Scene filter match: '{}' entered - triggering (mode: both)", target);
      return true;
    }
    if (target == previous) {
      log("  Scene filter match: '{}' exited (to: {}) - triggering (mode: both)", target, scene);
      return true;
    }
    log("  Scene filter: no match for '{}' (current: {}, previous: {}) - not triggering (mode: both)", target, scene,
        previous);
    return false;
  }
  // Reached for any mode not handled above; it decides as "scene-entered" would.
  log("  Unknown trigger mode '{}', defaulting to scene-entered", mode);
  if (target == scene) {
    log("  Scene filter match: '{}' entered - triggering (default)", target);
    return true;
  }
  log("  Scene filter: '{}' != '{}' - not triggering (default)", scene, target);
  return false;
}

}  // namespace

boost::asio::awaitable<void> ObsSceneChangedTriggerNode::on_event(ObsSceneChanged e, const TriggerRun& run) {
  const ObsWords w{"scene changed"};
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling OBS scene changed event: {} ({})", e.scene_name, e.scene_uuid),
      .node_type = run.node_type(),
      .log_found = w.found(),
      .update =
          [&](GraphNode& node) {
            // The scene left behind, only when it was a real, other scene:
            // the same scene reported again keeps the earlier one.
            if (auto former = node.get_field_as_string("sceneName");
                former && !former->empty() && *former != e.scene_name) {
              // Must come before "sceneName" is overwritten, which still holds the former scene.
              // With "A" stored, an event for "B" leaves previous "A" and current "B"; a second
              // "B" changes neither. A node's first event finds no former scene and writes no
              // previous one.
              node.set_field("previousSceneName", std::move(*former));
            }
            node.set_field("sceneName", e.scene_name);
            node.set_field("sceneUuid", e.scene_uuid);
            stamp(node);
          },
      .event_name = "graph_obs_scene_changed_triggered",
      .payload =
          [&] {
            return Json{{"sceneName", e.scene_name}, {"sceneUuid", e.scene_uuid}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask ObsSceneChangedTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string scene = data_string(d, "sceneName").value_or("Unknown");
  const std::string scene_uuid = data_string(d, "sceneUuid").value_or("");
  // Empty until the node has seen a change between two scenes, which keeps "scene-exited" from
  // passing before that.
  const std::string previous = data_string(d, "previousSceneName").value_or("");
  const std::string mode = data_string(d, "triggerMode").value_or("scene-entered");
  log("[ObsSceneChangedTriggerNode] Scene changed trigger executed: {} (current: {}, previous: {}, mode: {}, preview: "
      "{})",
      ctx.node.get_label(), scene, previous, mode, json::debug_value(data_flag(d, "isPreview").value_or(false)));
  if (!scene_uuid.empty()) log("  Scene UUID: {}", scene_uuid);
  if (!scene_filter_passes(mode, data_string(d, "targetSceneName").value_or(""), scene, previous)) {
    // A change the filter rejects stops the run without announcing the node.
    co_return NodeExecutionResult::stop();
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
