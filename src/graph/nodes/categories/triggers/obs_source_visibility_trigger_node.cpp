/*
 * Triggers nodes when an OBS source is shown or hidden, filtered by source, scene and direction.
 * One filter built from the node's settings is applied at two points: before the event is written,
 * so a rejected node keeps its data, and again in the run, on the data as it then stands. Both
 * points share the verdict but log in their own words. A change to the rules therefore belongs in
 * the verdict, and a new outcome needs handling at both points.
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

// The node's own filter, applied twice to one change: by the engine's scan,
// before anything is written (so a node for another source keeps the values
// it last saw), and by the run, on the values written. Each words its
// decision in its own lines.
struct VisibilityFilter {
  // Names the first failed rule and not just a yes or no, so that each caller can log its own line
  // for it.
  enum class Verdict { Passes, OtherSource, OtherScene, ShowButHidden, HideButVisible };

  std::string source;      // "targetSourceName"; empty: any source
  std::string scene;       // "targetSceneName"; empty: any scene
  std::string trigger_on;  // "triggerOn": "Show", "Hide"; anything else: both ways

  // Reads the settings afresh from the node's data, with absent ones falling back to no filter and
  // "Any". It copies the strings, so the filter stays usable if the data changes later.
  static VisibilityFilter of(const Json& data) {
    return VisibilityFilter{data_string(data, "targetSourceName").value_or(""),
                            data_string(data, "targetSceneName").value_or(""),
                            data_string(data, "triggerOn").value_or("Any")};
  }

  // The first rule the change fails, in the order source, scene, visibility.
  Verdict verdict(const std::string& changed_source, const std::string& changed_scene, bool visible) const {
    // The first failure hides later ones: with target source "Cam" and "Show", a hidden "Mic"
    // gives OtherSource and not ShowButHidden. Empty targets skip their test, and names are
    // compared exactly.
    if (!source.empty() && source != changed_source) return Verdict::OtherSource;
    if (!scene.empty() && scene != changed_scene) return Verdict::OtherScene;
    // A "Show" node fails on hidden and a "Hide" node on visible. Any other text in the setting
    // fails neither test, so it accepts both directions.
    if (trigger_on == "Show" && !visible) return Verdict::ShowButHidden;
    if (trigger_on == "Hide" && visible) return Verdict::HideButVisible;
    return Verdict::Passes;
  }
};

// The scan's decision and lines, on the event's values.
bool scan_accepts(const GraphNode& node, const ObsSourceVisibility& e) {
  // The node still holds its earlier values at this point, so the change is taken from the event
  // and only the settings from the node.
  const auto filter = VisibilityFilter::of(node.data);
  switch (filter.verdict(e.source_name, e.scene_name, e.visible)) {
    case VisibilityFilter::Verdict::OtherSource:
      log("[GraphProcessor] Skipping node {} - source filter mismatch: '{}' != '{}'", node.id, filter.source,
          e.source_name);
      return false;
    case VisibilityFilter::Verdict::OtherScene:
      log("[GraphProcessor] Skipping node {} - scene filter mismatch: '{}' != '{}'", node.id, filter.scene,
          e.scene_name);
      return false;
    case VisibilityFilter::Verdict::ShowButHidden:
      log("[GraphProcessor] Skipping node {} - trigger on 'Show' but source is hidden", node.id);
      return false;
    case VisibilityFilter::Verdict::HideButVisible:
      log("[GraphProcessor] Skipping node {} - trigger on 'Hide' but source is visible", node.id);
      return false;
    // Leaves the switch for the common accept line; each other verdict has logged its reason and
    // returned.
    case VisibilityFilter::Verdict::Passes:
      break;
  }
  log("[GraphProcessor] Node {} passed all filters (source: '{}', scene: '{}', triggerOn: '{}') - will "
      "trigger",
      node.id, filter.source.empty() ? "any" : filter.source, filter.scene.empty() ? "any" : filter.scene,
      filter.trigger_on);
  return true;
}

// The run's decision and lines, on the values the engine wrote: one line per
// rule it reaches.
bool run_passes(const Json& d, const std::string& source, const std::string& scene, bool visible) {
  using Verdict = VisibilityFilter::Verdict;
  const auto filter = VisibilityFilter::of(d);
  // Worked out once for all the rules. The steps below follow the verdict's order of source, scene
  // and visibility, and must keep to it for the log lines to match the decision.
  const Verdict verdict = filter.verdict(source, scene, visible);
  if (filter.source.empty()) {
    log("  No source filter - checking other conditions");
  } else if (verdict == Verdict::OtherSource) {
    log("  Source filter active: '{}' != '{}' - not triggering", source, filter.source);
    return false;
  } else {
    // A set source filter that is not the failed rule has matched, since the source is tested
    // first.
    log("  Source filter match: '{}' - continuing", filter.source);
  }
  if (filter.scene.empty()) {
    log("  No scene filter - checking visibility trigger conditions");
  } else if (verdict == Verdict::OtherScene) {
    log("  Scene filter active: '{}' != '{}' - not triggering", scene, filter.scene);
    return false;
  } else {
    // The same holds for the scene: a source mismatch has already returned, so the scene was
    // tested and matched.
    log("  Scene filter match: '{}' - continuing", filter.scene);
  }
  if (filter.trigger_on == "Show") {
    // Source and scene are settled by now, so for "Show" the verdict is either Passes or
    // ShowButHidden, and not passing can only mean hidden.
    log_line(verdict == Verdict::Passes ? "  Trigger on 'Show' and source is visible - triggering"
                                        : "  Trigger on 'Show' but source is hidden - not triggering");
    return verdict == Verdict::Passes;
  }
  if (filter.trigger_on == "Hide") {
    // Likewise for "Hide", where the one failure left is HideButVisible.
    log_line(verdict == Verdict::Passes ? "  Trigger on 'Hide' and source is hidden - triggering"
                                        : "  Trigger on 'Hide' but source is visible - not triggering");
    return verdict == Verdict::Passes;
  }
  // Any setting other than "Show" and "Hide" ends here and is logged as 'Any', whatever its text.
  log("  Trigger on 'Any' visibility change - triggering");
  return true;
}

}  // namespace

boost::asio::awaitable<void> ObsSourceVisibilityTriggerNode::on_event(ObsSourceVisibility e, const TriggerRun& run) {
  const ObsWords w{"source visibility"};
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling OBS source visibility event: {} in {} = {}",
                                   e.source_name, e.scene_name, json::debug_value(e.visible)),
      .node_type = run.node_type(),
      .accepts = [&](const GraphNode& node) { return scan_accepts(node, e); },
      .update =
          [&](GraphNode& node) {
            // These keys are what the run reads back; the settings have their own keys, such as
            // "targetSourceName", and are left untouched.
            node.set_field("sourceName", e.source_name);
            node.set_field("sourceUuid", e.source_uuid);
            node.set_field("sceneName", e.scene_name);
            node.set_field("sceneUuid", e.scene_uuid);
            node.set_field("visible", e.visible);
            stamp(node);
          },
      .event_name = "graph_obs_source_visibility_triggered",
      .payload =
          [&] {
            return Json{{"sourceName", e.source_name},
                        {"sourceUuid", e.source_uuid},
                        {"sceneName", e.scene_name},
                        {"sceneUuid", e.scene_uuid},
                        {"visible", e.visible}};
          },
      .log_emit_failed = w.emit_failed(),
      .log_no_match = w.none_found(),
  };
  // The trigger's lambdas refer to the event in this coroutine's frame, so the handling is awaited
  // to its end here.
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask ObsSourceVisibilityTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  // A node that holds no event values yet reads as source and scene "Unknown" and not visible.
  const std::string source = data_string(d, "sourceName").value_or("Unknown");
  const std::string scene = data_string(d, "sceneName").value_or("Unknown");
  const bool visible = data_flag(d, "visible").value_or(false);
  log("[ObsSourceVisibilityTriggerNode] Source visibility trigger executed: {} (source: {}, scene: {}, visible: {})",
      ctx.node.get_label(), source, scene, json::debug_value(visible));
  if (auto uuid = data_string(d, "sourceUuid"); uuid && !uuid->empty()) log("  Source UUID: {}", *uuid);
  if (auto uuid = data_string(d, "sceneUuid"); uuid && !uuid->empty()) log("  Scene UUID: {}", *uuid);
  const bool passes = run_passes(d, source, scene, visible);
  // The node is announced whether or not the filter passes; the verdict only chooses between going
  // on to all connected nodes and stopping.
  co_return announce_then(ctx, passes ? NodeExecutionResult::continue_to_all() : NodeExecutionResult::stop());
}

}  // namespace lumisk
